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

// With 63 connections the listener stays watched. While every connection was heard from lately a
// newcomer waits in the backlog (its bytes kept by the system); once the quietest has been quiet
// for kReplaceQuietMs, the newcomer takes its place. The one that keeps talking stays.
TEST_F(ServerSocketTest, AtCapacityANewcomerReplacesTheQuietestConnection) {
  std::vector<SOCKET> held;
  for (int i = 0; i < 63; ++i) {
    held.push_back(Client());
    ASSERT_TRUE(ServeUntilCount('C', i + 1)) << i;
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
  Serve();
  EXPECT_EQ(recorder_.Count('C'), 63);
  calls_.skipped_ms += Server::kReplaceQuietMs;
  ASSERT_TRUE(ServeUntilCount('C', 64));
  // The second connection (never heard from) made room, not the first, which sent lately.
  ASSERT_EQ(recorder_.Count('X'), 1);
  EXPECT_EQ(recorder_.events[recorder_.events.size() - 2].kind, 'X');
  EXPECT_EQ(recorder_.events[recorder_.events.size() - 2].socket, second);
  const SOCKET accepted = recorder_.events.back().socket;
  EXPECT_EQ(server_->SlotOf(accepted), 1);
  EXPECT_EQ(server_->SlotOf(first), 0);
  ASSERT_TRUE(ServeUntilCount('X', 2));
  EXPECT_EQ(recorder_.DataOf(accepted), "late");
  EXPECT_TRUE(server_->watching_listener());
  EXPECT_LE(server_->highest_slot(), 62);
  // The peer of the replaced connection sees it closed.
  char byte;
  EXPECT_LE(recv(held[1], &byte, 1, 0), 0);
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

// No select waits without a limit: at most a second, and no longer than the next time-out.
TEST_F(ServerSocketTest, EveryWaitInSelectIsBounded) {
  Serve();
  EXPECT_EQ(calls_.last_wait, Server::kMaxWaitMs);
  Client();
  ASSERT_TRUE(ServeUntilCount('C', 1));
  calls_.skipped_ms += Server::kIdleTimeoutMs - 300;
  Serve();
  EXPECT_LE(calls_.last_wait, 300u);
  EXPECT_LE(calls_.longest_wait, Server::kMaxWaitMs);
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
