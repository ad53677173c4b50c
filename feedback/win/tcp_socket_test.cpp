#include "feedback/win/tcp_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feedback/testing/socket_test_support.h"

namespace brivo::feedback {
namespace {

using testing::ConnectClient;
using testing::Pattern;
using testing::SendAll;
using testing::ServeUntil;
using testing::TimedCalls;

struct Event {
  char kind;  // 'C' connect, 'D' data, 'X' close
  SOCKET socket;
  std::string bytes;
  int pass;
};

class Recorder : public IServerSocketListener, public ISocketListener {
 public:
  virtual ~Recorder() = default;
  void OnConnect(BPFeedbackServiceSocket* client) override {
    events.push_back({'C', client->handle(), {}, pass});
    client->SetListener(this);
  }
  void OnData(BPFeedbackServiceSocket* client, const char* bytes, int length) override {
    events.push_back({'D', client->handle(), std::string(bytes, length), pass});
  }
  void OnClose(BPFeedbackServiceSocket* client) override {
    events.push_back({'X', client->handle(), {}, pass});
  }
  int Count(char kind) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  std::string DataOf(SOCKET s) const {
    std::string all;
    for (const Event& e : events) {
      if (e.kind == 'D' && e.socket == s) all += e.bytes;
    }
    return all;
  }
  std::vector<Event> events;
  int pass = 0;
};

class ServerSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<BPFeedbackServiceServerSocket>("127.0.0.1", 0, calls_);
    ASSERT_TRUE(server_->Bind());
    server_->SetListener(&recorder_);
    server_->Listen();
  }
  void TearDown() override {
    for (SOCKET c : clients_) closesocket(c);
  }
  SOCKET Client() {
    SOCKET c = ConnectClient(server_->port());
    EXPECT_NE(c, INVALID_SOCKET);
    clients_.push_back(c);
    return c;
  }
  void CloseClient(SOCKET c) {
    closesocket(c);
    std::erase(clients_, c);
  }
  void Serve() {
    ++recorder_.pass;
    server_->ServeOnce();
  }
  bool ServeUntilCount(char kind, int count) {
    return ServeUntil([this] { Serve(); }, [&] { return recorder_.Count(kind) >= count; });
  }

  TimedCalls calls_;
  Recorder recorder_;
  std::unique_ptr<BPFeedbackServiceServerSocket> server_;
  std::vector<SOCKET> clients_;
};

TEST_F(ServerSocketTest, BindWithPortZeroKeepsTheSystemChosenPort) {
  EXPECT_NE(server_->port(), 0);
  sockaddr_in bound{};
  int length = sizeof bound;
  ASSERT_EQ(getsockname(server_->handle(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(ntohs(bound.sin_port), server_->port());
  EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(ServerSocketTest, SilentClientIsConnectedThenClosedWithoutData) {
  SOCKET c = Client();
  ASSERT_TRUE(ServeUntilCount('C', 1));
  CloseClient(c);
  ASSERT_TRUE(ServeUntilCount('X', 1));
  ASSERT_EQ(recorder_.events.size(), 2u);
  EXPECT_EQ(recorder_.events[0].kind, 'C');
  EXPECT_EQ(recorder_.events[1].kind, 'X');
  EXPECT_LT(recorder_.events[0].pass, recorder_.events[1].pass);
  EXPECT_EQ(server_->connection_count(), 0u);
}

TEST_F(ServerSocketTest, LargeSendArrivesInOrderInReadsOfAtMost8192Bytes) {
  SOCKET c = Client();
  const std::string sent = Pattern(20000, 7);
  ASSERT_TRUE(SendAll(c, sent));
  CloseClient(c);
  ASSERT_TRUE(ServeUntilCount('X', 1));
  int reads = 0;
  for (const Event& e : recorder_.events) {
    if (e.kind != 'D') continue;
    ++reads;
    EXPECT_LE(e.bytes.size(), 8192u);
  }
  EXPECT_GE(reads, 3);
  EXPECT_EQ(recorder_.DataOf(recorder_.events[0].socket), sent);
  EXPECT_EQ(recorder_.events.back().kind, 'X');
}

TEST_F(ServerSocketTest, TwoClientsAreServedInOnePassInSlotOrder) {
  SOCKET a = Client();
  SOCKET b = Client();
  ASSERT_TRUE(ServeUntilCount('C', 2));
  const SOCKET first = recorder_.events[0].socket;
  const SOCKET second = recorder_.events[1].socket;
  EXPECT_EQ(server_->SlotOf(first), 0);
  EXPECT_EQ(server_->SlotOf(second), 1);
  ASSERT_TRUE(SendAll(b, "from b"));
  ASSERT_TRUE(SendAll(a, "from a"));
  Sleep(200);  // both are readable before the pass starts
  Serve();
  ASSERT_EQ(recorder_.Count('D'), 2);
  const Event& d1 = recorder_.events[2];
  const Event& d2 = recorder_.events[3];
  EXPECT_EQ(d1.pass, d2.pass);
  EXPECT_EQ(d1.socket, first);
  EXPECT_EQ(d2.socket, second);
  EXPECT_EQ(d1.bytes, "from a");
  EXPECT_EQ(d2.bytes, "from b");
}

TEST_F(ServerSocketTest, FreedSlotIsReusedAndHighestSlotIsNeverLowered) {
  SOCKET a = Client();
  ASSERT_TRUE(ServeUntilCount('C', 1));
  Client();
  ASSERT_TRUE(ServeUntilCount('C', 2));
  EXPECT_EQ(server_->highest_slot(), 1);
  CloseClient(a);
  ASSERT_TRUE(ServeUntilCount('X', 1));
  Client();
  ASSERT_TRUE(ServeUntilCount('C', 3));
  EXPECT_EQ(server_->SlotOf(recorder_.events.back().socket), 0);
  EXPECT_EQ(server_->highest_slot(), 1);
}

using Server = BPFeedbackServiceServerSocket;

// With 63 connections the listener stays watched, and a newcomer is accepted at once in place of
// the connection that has held its slot the longest: here the first, although it sent lately.
// Nothing waits in the backlog for a slot.
TEST_F(ServerSocketTest, AtCapacityANewcomerReplacesTheLongestHeldConnection) {
  std::vector<SOCKET> held;
  for (int i = 0; i < 63; ++i) {
    held.push_back(Client());
    ASSERT_TRUE(ServeUntilCount('C', i + 1)) << i;
    calls_.skipped_ms += 10;  // each accepted later than the one before
  }
  EXPECT_EQ(server_->watched_count(), 64u);
  EXPECT_TRUE(server_->watching_listener());
  EXPECT_EQ(server_->highest_slot(), 62);
  const SOCKET first = recorder_.events[0].socket;
  const SOCKET second = recorder_.events[1].socket;
  ASSERT_TRUE(SendAll(held[0], "busy"));
  ASSERT_TRUE(ServeUntilCount('D', 1));
  SOCKET late = Client();
  ASSERT_TRUE(SendAll(late, "late"));
  CloseClient(late);
  ASSERT_TRUE(ServeUntilCount('C', 64));
  ASSERT_EQ(recorder_.Count('X'), 1);
  EXPECT_EQ(recorder_.events[recorder_.events.size() - 2].kind, 'X');
  EXPECT_EQ(recorder_.events[recorder_.events.size() - 2].socket, first);
  const SOCKET accepted = recorder_.events.back().socket;
  EXPECT_EQ(server_->SlotOf(accepted), 0);
  EXPECT_EQ(server_->SlotOf(second), 1);
  ASSERT_TRUE(ServeUntilCount('X', 2));
  EXPECT_EQ(recorder_.DataOf(accepted), "late");
  EXPECT_TRUE(server_->watching_listener());
  EXPECT_EQ(server_->highest_slot(), 62);
  // The peer of the replaced connection sees it closed.
  char byte;
  EXPECT_LE(recv(held[0], &byte, 1, 0), 0);
}

// A byte now and then keeps a connection from the idle time-out, never past its lifetime.
TEST_F(ServerSocketTest, ATrickleIsClosedAtItsLifetime) {
  SOCKET c = Client();
  ASSERT_TRUE(ServeUntilCount('C', 1));
  const SOCKET side = recorder_.events[0].socket;
  int bytes = 0;
  for (std::uint64_t at = 0; at + 30'000 < Server::kMaxLifetimeMs; at += 30'000) {
    calls_.skipped_ms += 30'000;
    ASSERT_TRUE(SendAll(c, "x"));
    ASSERT_TRUE(ServeUntilCount('D', ++bytes));
    ASSERT_EQ(recorder_.Count('X'), 0) << at;
  }
  calls_.skipped_ms += 30'000;
  Serve();
  ASSERT_EQ(recorder_.Count('X'), 1);
  EXPECT_EQ(recorder_.events.back().socket, side);
  EXPECT_EQ(server_->connection_count(), 0u);
  char byte;
  EXPECT_LE(recv(c, &byte, 1, 0), 0);
}

// A listener that takes nothing more from a connection finishes it: the server closes it at
// once, on connect or on data, and bytes sent after that never reach anybody.
class FinishingRecorder : public Recorder {
 public:
  void OnConnect(BPFeedbackServiceSocket* client) override {
    Recorder::OnConnect(client);
    if (finish_on_connect) client->Finish();
  }
  void OnData(BPFeedbackServiceSocket* client, const char* bytes, int length) override {
    Recorder::OnData(client, bytes, length);
    if (DataOf(client->handle()).size() >= finish_after) client->Finish();
  }
  bool finish_on_connect = false;
  std::size_t finish_after = SIZE_MAX;
};

TEST_F(ServerSocketTest, AFinishedConnectionIsClosedAtOnce) {
  FinishingRecorder recorder;
  server_->SetListener(&recorder);
  // A few passes (each at most 2 s here), far below the idle time-out that would close it too.
  const auto serve_until = [&](char kind, int count) {
    return ServeUntil([&] { server_->ServeOnce(); }, [&] { return recorder.Count(kind) >= count; },
                      5);
  };
  // On data: the call that reached the limit is the last one.
  recorder.finish_after = 10;
  SOCKET full = Client();
  ASSERT_TRUE(SendAll(full, "0123456789abc"));
  ASSERT_TRUE(serve_until('X', 1));
  EXPECT_EQ(server_->connection_count(), 0u);
  EXPECT_EQ(recorder.events.back().kind, 'X');
  const int reads = recorder.Count('D');
  char byte;
  EXPECT_LE(recv(full, &byte, 1, 0), 0);
  // On connect: closed before any byte is read.
  recorder.finish_on_connect = true;
  SOCKET refused = Client();
  ASSERT_TRUE(SendAll(refused, "never read"));
  ASSERT_TRUE(serve_until('X', 2));
  EXPECT_EQ(recorder.Count('D'), reads);
  EXPECT_EQ(server_->connection_count(), 0u);
  EXPECT_LE(recv(refused, &byte, 1, 0), 0);
}

// A connection not heard from for a minute is closed as if the peer had closed it (what it sent
// before stays delivered); one that sent within the minute stays.
TEST_F(ServerSocketTest, AConnectionQuietForAMinuteIsClosed) {
  SOCKET talker = Client();
  SOCKET silent = Client();
  ASSERT_TRUE(ServeUntilCount('C', 2));
  const SOCKET talker_side = recorder_.events[0].socket;
  const SOCKET silent_side = recorder_.events[1].socket;
  calls_.skipped_ms += Server::kIdleTimeoutMs / 2;
  ASSERT_TRUE(SendAll(talker, "abc"));
  ASSERT_TRUE(ServeUntilCount('D', 1));
  calls_.skipped_ms += Server::kIdleTimeoutMs / 2 - 1000;
  Serve();
  EXPECT_EQ(recorder_.Count('X'), 0);
  calls_.skipped_ms += 1000;
  Serve();
  ASSERT_EQ(recorder_.Count('X'), 1);
  EXPECT_EQ(recorder_.events.back().socket, silent_side);
  EXPECT_EQ(server_->connection_count(), 1u);
  char byte;
  EXPECT_LE(recv(silent, &byte, 1, 0), 0);
  calls_.skipped_ms += Server::kIdleTimeoutMs / 2;
  Serve();
  ASSERT_EQ(recorder_.Count('X'), 2);
  EXPECT_EQ(recorder_.events.back().socket, talker_side);
  EXPECT_EQ(recorder_.DataOf(talker_side), "abc");
  EXPECT_EQ(server_->connection_count(), 0u);
  EXPECT_TRUE(server_->watching_listener());
}

// With no connection open the wait has no time limit; with connections it lasts until the
// nearest deadline, and without one again once they are gone.
TEST_F(ServerSocketTest, TheWaitEndsOnlyAtAConnectionDeadline) {
  Serve();
  EXPECT_EQ(calls_.last_wait, kNoTimeLimit);
  SOCKET c = Client();
  ASSERT_TRUE(ServeUntilCount('C', 1));
  // Each pass here lasts up to 2 s of real time (the test's select): the bounds leave room.
  Serve();
  EXPECT_LE(calls_.last_wait, Server::kIdleTimeoutMs);
  EXPECT_GT(calls_.last_wait, Server::kIdleTimeoutMs - 10'000);
  calls_.skipped_ms += Server::kIdleTimeoutMs - 20'000;
  Serve();
  EXPECT_LE(calls_.last_wait, 20'000u);
  EXPECT_GT(calls_.last_wait, 10'000u);
  CloseClient(c);
  ASSERT_TRUE(ServeUntilCount('X', 1));
  Serve();
  EXPECT_EQ(calls_.last_wait, kNoTimeLimit);
}

// Time as the serving loop sees it, moved only by its waits: a wait with a time limit passes
// that time and ends with nothing ready (a wake-up); one without a limit passes until the
// scripted event, which a real client then provides.
class IdleClockCalls : public WinsockCalls {
 public:
  int Select(fd_set* read_set, std::uint32_t wait_ms) override {
    ++selects;
    if (wait_ms == kNoTimeLimit) {
      now = std::max(now, event_at);
      return WinsockCalls::Select(read_set, 2000);
    }
    now += wait_ms;
    ++wakeups;
    return WinsockCalls::Select(read_set, 0);
  }
  std::uint64_t NowMs() override { return now; }
  std::uint64_t now = 1'000'000;
  std::uint64_t event_at = 0;
  int selects = 0;
  int wakeups = 0;
};

// An idle service does not wake: through a minute without connections the loop waits once, and
// a connection ends the wait; with a connection open, the loop wakes once, at its deadline.
TEST(IdleServer, NoWakeUpInAnIdleMinute) {
  IdleClockCalls calls;
  Recorder recorder;
  BPFeedbackServiceServerSocket server("127.0.0.1", 0, calls);
  ASSERT_TRUE(server.Bind());
  server.SetListener(&recorder);
  server.Listen();
  const std::uint64_t start = calls.now;
  calls.event_at = start + 60'000;
  SOCKET c = ConnectClient(server.port());  // arrives at the end of the minute
  ASSERT_NE(c, INVALID_SOCKET);
  for (int pass = 0; pass < 100 && recorder.Count('C') == 0 && calls.now <= calls.event_at;
       ++pass) {
    server.ServeOnce();
  }
  EXPECT_EQ(recorder.Count('C'), 1);
  EXPECT_EQ(calls.wakeups, 0);
  EXPECT_EQ(calls.selects, 1);
  EXPECT_GE(calls.now, start + 60'000);

  // The connection says nothing: the one wake-up is its idle deadline, a minute on.
  const std::uint64_t accepted = calls.now;
  for (int pass = 0; pass < 100 && recorder.Count('X') == 0; ++pass) server.ServeOnce();
  EXPECT_EQ(recorder.Count('X'), 1);
  EXPECT_EQ(calls.wakeups, 1);
  EXPECT_EQ(calls.now, accepted + kIdleTimeoutMs);
  closesocket(c);
}

// Fails chosen calls once, otherwise behaves like the real thing.
class FaultyCalls : public TimedCalls {
 public:
  int Select(fd_set* read_set, std::uint32_t wait_ms) override {
    if (fail_select > 0) {
      --fail_select;
      WSASetLastError(WSAENOTSOCK);
      return SOCKET_ERROR;
    }
    return TimedCalls::Select(read_set, wait_ms);
  }
  SOCKET Accept(SOCKET listener) override {
    if (fail_accept > 0) {
      --fail_accept;
      WSASetLastError(accept_error);
      return INVALID_SOCKET;
    }
    return TimedCalls::Accept(listener);
  }
  void BackOff() override { ++backoffs; }
  int fail_select = 0;
  int fail_accept = 0;
  int accept_error = WSAEMFILE;
  int backoffs = 0;
};

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<BPFeedbackServiceServerSocket>("127.0.0.1", 0, calls_);
    ASSERT_TRUE(server_->Bind());
    server_->SetListener(&recorder_);
    server_->Listen();
  }
  FaultyCalls calls_;
  Recorder recorder_;
  std::unique_ptr<BPFeedbackServiceServerSocket> server_;
};

TEST_F(FaultTest, FailingSelectBacksOffAndServingGoesOn) {
  calls_.fail_select = 3;
  SOCKET c = ConnectClient(server_->port());
  ASSERT_NE(c, INVALID_SOCKET);
  for (int i = 0; i < 3; ++i) server_->ServeOnce();
  EXPECT_EQ(calls_.backoffs, 3);
  EXPECT_EQ(recorder_.Count('C'), 0);
  ASSERT_TRUE(ServeUntil([&] { server_->ServeOnce(); }, [&] { return recorder_.Count('C'); }));
  closesocket(c);
}

TEST_F(FaultTest, FailingAcceptIsSkippedAndTheConnectionIsServedLater) {
  calls_.fail_accept = 1;
  SOCKET c = ConnectClient(server_->port());
  ASSERT_NE(c, INVALID_SOCKET);
  ASSERT_TRUE(SendAll(c, "still here"));
  server_->ServeOnce();
  EXPECT_EQ(calls_.fail_accept, 0);
  EXPECT_EQ(recorder_.Count('C'), 0);
  EXPECT_EQ(server_->connection_count(), 0u);
  closesocket(c);
  ASSERT_TRUE(ServeUntil([&] { server_->ServeOnce(); }, [&] { return recorder_.Count('X'); }));
  EXPECT_EQ(recorder_.DataOf(recorder_.events[0].socket), "still here");
}

// Out of handles or buffers, the connection stays queued and select keeps reporting it: each
// pass must pause as after a failed select, or the thread spins printing a line per pass.
TEST_F(FaultTest, PersistentAcceptFailureBacksOffEveryPass) {
  for (int error : {WSAEMFILE, WSAENOBUFS}) {
    SCOPED_TRACE(error);
    calls_.backoffs = 0;
    calls_.accept_error = error;
    calls_.fail_accept = 5;
    SOCKET c = ConnectClient(server_->port());
    ASSERT_NE(c, INVALID_SOCKET);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) server_->ServeOnce();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls_.fail_accept, 0);
    EXPECT_EQ(calls_.backoffs, 5);
    EXPECT_NE(printed.find("accept failed: " + std::to_string(error)), std::string::npos)
        << printed;
    const int before = recorder_.Count('C');
    ASSERT_TRUE(ServeUntil([&] { server_->ServeOnce(); },
                           [&] { return recorder_.Count('C') == before + 1; }));
    EXPECT_EQ(calls_.backoffs, 5);  // no pause once accept works again
    closesocket(c);
  }
}

TEST_F(FaultTest, APeerGoneBeforeAcceptIsNoFailure) {
  calls_.accept_error = WSAEWOULDBLOCK;
  calls_.fail_accept = 1;
  SOCKET c = ConnectClient(server_->port());
  ASSERT_NE(c, INVALID_SOCKET);
  server_->ServeOnce();
  EXPECT_EQ(calls_.fail_accept, 0);
  EXPECT_EQ(calls_.backoffs, 0);
  closesocket(c);
}

TEST(TCPSocket, InvalidAcceptedHandleThrowsTheClientText) {
  try {
    BPFeedbackServiceSocket client(INVALID_SOCKET);
    FAIL() << "no exception";
  } catch (const char* what) {
    EXPECT_STREQ(what, "Unable to get a valid socket for client");
  }
}

TEST(TCPSocket, BindFailsOnAPortInUseAndOnABadAddress) {
  BPFeedbackServiceServerSocket first("127.0.0.1", 0);
  ASSERT_TRUE(first.Bind());
  first.Listen();
  BPFeedbackServiceServerSocket second("127.0.0.1", first.port());
  EXPECT_FALSE(second.Bind());
  BPFeedbackServiceServerSocket bad("not an address", 0);
  EXPECT_FALSE(bad.Bind());
}

}  // namespace
}  // namespace brivo::feedback
