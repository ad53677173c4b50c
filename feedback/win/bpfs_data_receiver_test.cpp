#include "feedback/win/bpfs_data_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>
#include <thread>

#include "feedback/core/feedback_paths.h"
#include "feedback/testing/folder_test_support.h"
#include "feedback/testing/socket_test_support.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {
namespace {

using namespace testing;
using brivo::win::Widen;

class BindFailingCalls : public TimedCalls {
 public:
  int Bind(SOCKET, const sockaddr*, int) override {
    ++binds;
    WSASetLastError(WSAEADDRINUSE);
    return SOCKET_ERROR;
  }
  int binds = 0;
};

// The real calls, except that once asked to, each select lingers a moment after it wakes: the
// serving thread then lets go of its files well after a Stop that did not wait for it returned.
class LingeringCalls : public WinsockCalls {
 public:
  int Select(fd_set* read_set, std::uint32_t wait_ms) override {
    const int ready = WinsockCalls::Select(read_set, wait_ms);
    if (linger) Sleep(300);
    return ready;
  }
  std::atomic<bool> linger{false};
};

// Whether the receiver closed the peer's connection (it never sends, so anything readable is
// the end); does not wait.
bool ClosedByReceiver(SOCKET peer) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(peer, &readable);
  timeval now{};
  if (select(0, &readable, nullptr, nullptr, &now) != 1) return false;
  char byte;
  return recv(peer, &byte, 1, MSG_PEEK) <= 0;
}

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest()
      : profile_("receiver"),
        api_(session_),
        user_(session_),
        tree_(user_, api_),
        folders_(user_, tree_, {[] { return false; }, [] { return false; }}, clock_) {
    session_.processes = {{20, L"explorer.exe"}};
    session_.profiles = {{20, Widen(profile_.path())}};
  }
  void TearDown() override {
    EXPECT_EQ(api_.calls_without_user, 0) << "a file call ran without impersonation";
  }
  std::unique_ptr<BPFeedbackServiceDataReceiver> StartedReceiver() {
    auto receiver = std::make_unique<BPFeedbackServiceDataReceiver>(
        folders_, calls_, [this](int code) { exit_codes_.push_back(code); });
    EXPECT_TRUE(receiver->Start());
    return receiver;
  }
  std::string PortFile() { return folders_.UserPlayerFolder(".feedback.cfg"); }
  // What the port file's last temporary was opened with (the file itself is only renamed).
  DWORD PortFileFlags() {
    for (auto open = api_.opens.rbegin(); open != api_.opens.rend(); ++open) {
      if (open->name.starts_with(L"~.feedback.cfg-")) return open->flags;
    }
    ADD_FAILURE() << "no temporary of the port file was opened";
    return 0;
  }
  std::vector<std::string> Dumps() { return Names(folders_.TodayDumpFolder()); }
  std::string Dump(const std::string& name) {
    return ReadText(JoinPath(folders_.TodayDumpFolder(), name));
  }
  void ServeUntilClosed(BPFeedbackServiceDataReceiver& receiver, std::size_t open = 0) {
    ASSERT_TRUE(
        ServeUntil([&] { receiver.ServeOnce(); }, [&] { return receiver.open_files() == open; }));
  }

  ScratchFolder profile_;
  FakeSession session_;
  RecordingTreeCalls api_;
  InteractiveUser user_;
  WinUserDataTree tree_;
  ShiftedClock clock_;
  FeedbackFolders folders_;
  TimedCalls calls_;
  std::vector<int> exit_codes_;
};

TEST_F(ReceiverTest, PortFileHoldsTheBoundPortHiddenAndWithoutLineEnd) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  const std::uint16_t port = receiver->server()->port();
  EXPECT_EQ(ReadText(PortFile()), "FeedbackServicePort=" + std::to_string(port));
  // Wine reports every dot-file as hidden: the attribute asked for is checked instead.
  EXPECT_NE(PortFileFlags() & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(PortFileFlags() & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
  EXPECT_TRUE(exit_codes_.empty());
}

// A player may read the port file the moment it appears and connect at once.
TEST_F(ReceiverTest, ThePortIsAcceptingBeforeThePortFileIsWritten) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  BPFeedbackServiceDataReceiver receiver(folders_, calls_,
                                         [this](int code) { exit_codes_.push_back(code); });
  int tried = 0, accepted = 0;
  api_.on_open = [&](const std::wstring& path) {
    if (path.find(L"\\~.feedback.cfg-") == std::wstring::npos) return;
    ++tried;
    const SOCKET client = ConnectClient(receiver.server()->port());
    if (client != INVALID_SOCKET) {
      ++accepted;
      closesocket(client);
    }
  };
  ASSERT_TRUE(receiver.Start());
  api_.on_open = nullptr;
  EXPECT_GE(tried, 1);
  EXPECT_EQ(accepted, tried);
}

TEST_F(ReceiverTest, AnOldHiddenPortFileIsReplacedByExactly25Bytes) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  BPFeedbackServiceDataReceiver receiver(folders_, calls_, [](int) {});
  ASSERT_TRUE(receiver.WritePortFile(1));
  ASSERT_TRUE(WriteText(PortFile() + ".tmp", ""));  // unrelated neighbour stays
  ASSERT_TRUE(receiver.WritePortFile(49159));
  const std::string text = ReadText(PortFile());
  EXPECT_EQ(text, "FeedbackServicePort=49159");
  EXPECT_EQ(text.size(), 25u);
  EXPECT_NE(PortFileFlags() & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(PortFileFlags() & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
  ASSERT_TRUE(receiver.WritePortFile(65535));
  EXPECT_EQ(ReadText(PortFile()), "FeedbackServicePort=65535");
}

// The port file is written under a name of its own and renamed over the old one; its name is
// never deleted and created anew. On Windows a deleted name stays taken while anybody (a player
// reading it, a scanner) holds the file open, so creating it new would fail and end the process.
// Wine frees the name at once: the adapter keeps it taken, as Windows does.
TEST_F(ReceiverTest, ThePortFileIsReplacedByARenameEvenWhileHeldOpen) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  BPFeedbackServiceDataReceiver receiver(folders_, calls_, [](int) {});
  ASSERT_TRUE(receiver.WritePortFile(1));
  api_.held_open = {L".feedback.cfg"};
  api_.moves.clear();
  api_.removes.clear();
  api_.opens.clear();
  ASSERT_TRUE(receiver.WritePortFile(49159));
  EXPECT_EQ(ReadText(PortFile()), "FeedbackServicePort=49159");
  ASSERT_EQ(api_.moves.size(), 1u);
  EXPECT_TRUE(std::get<0>(api_.moves[0]).starts_with(L"~.feedback.cfg-"));
  EXPECT_EQ(std::get<1>(api_.moves[0]), L".feedback.cfg");
  EXPECT_EQ(std::get<2>(api_.moves[0]), static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(api_.removes.empty());
  for (const auto& open : api_.opens) EXPECT_NE(open.name, L".feedback.cfg");
  // No temporary is left beside it.
  EXPECT_EQ(Names(folders_.UserPlayerFolder()),
            (std::vector<std::string>{".feedback.cfg", "FeedbackData"}));
  // Still written when a link stands in its place: the link itself goes, never its target.
  ASSERT_TRUE(WriteText(PortFile() + "-target", "not ours"));
  api_.links = {L".feedback.cfg"};
  ASSERT_TRUE(receiver.WritePortFile(7));
  api_.links.clear();
  EXPECT_EQ(ReadText(PortFile()), "FeedbackServicePort=7");
  EXPECT_EQ(ReadText(PortFile() + "-target"), "not ours");
}

// A temporary that cannot be renamed is not left behind, and the write fails.
TEST_F(ReceiverTest, AFailedPortFileWriteLeavesNoTemporary) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  BPFeedbackServiceDataReceiver receiver(folders_, calls_, [](int) {});
  ASSERT_TRUE(receiver.WritePortFile(1));
  api_.fail_write = true;
  EXPECT_FALSE(receiver.WritePortFile(2));
  api_.fail_write = false;
  EXPECT_EQ(ReadText(PortFile()), "FeedbackServicePort=1");
  EXPECT_EQ(Names(folders_.UserPlayerFolder()),
            (std::vector<std::string>{".feedback.cfg", "FeedbackData"}));
}

TEST_F(ReceiverTest, UnwritablePortFileEndsTheProcessWithCodeOne) {
  // No folders created: the player folder is missing.
  BPFeedbackServiceDataReceiver receiver(folders_, calls_,
                                         [this](int code) { exit_codes_.push_back(code); });
  EXPECT_FALSE(receiver.Start());
  EXPECT_EQ(exit_codes_, std::vector<int>{1});
}

// Binding fails: no port file is written (an old one would send players to a dead port) and
// the process is not ended; the receiver thread just returns.
TEST_F(ReceiverTest, AFailedBindWritesNoPortFile) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  BindFailingCalls calls;
  BPFeedbackServiceDataReceiver receiver(folders_, calls,
                                         [this](int code) { exit_codes_.push_back(code); });
  EXPECT_FALSE(receiver.Start());
  receiver.Run();  // returns
  EXPECT_EQ(calls.binds, 2);
  EXPECT_FALSE(Exists(PortFile()));
  EXPECT_TRUE(api_.open_flags.empty());
  EXPECT_TRUE(exit_codes_.empty());
}

TEST_F(ReceiverTest, EachConnectionThatSendsBecomesAUuidNamedDumpOfItsBytes) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  const std::string big = Pattern(20000, 3);
  ::testing::internal::CaptureStdout();
  SOCKET silent = ConnectClient(receiver->server()->port());
  SOCKET a = ConnectClient(receiver->server()->port());
  SOCKET b = ConnectClient(receiver->server()->port());
  ASSERT_TRUE(SendAll(a, big));
  ASSERT_TRUE(SendAll(b, "small"));
  closesocket(silent);
  closesocket(a);
  closesocket(b);
  ASSERT_TRUE(ServeUntil(
      [&] { receiver->ServeOnce(); },
      [&] { return receiver->server()->connection_count() == 0 && Dumps().size() == 2; }));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(receiver->open_files(), 0u);
  // One "connected ... Dumping data in <dump>" line per dump made, one "Closing <n>" line per
  // connection.
  const std::regex connected(
      "Successfully connected to a socket: ([0-9]+)\\. Dumping data in (.+)");
  const std::regex closing("Closing ([0-9]+)");
  int connects = 0, closes = 0;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, connected)) {
      ++connects;
      EXPECT_TRUE(Exists(m[2].str())) << line;
    } else if (std::regex_match(line, closing)) {
      ++closes;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(closes, 3);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::multiset<std::string> contents;
  for (const std::string& name : Dumps()) {
    EXPECT_TRUE(std::regex_match(name, uuid)) << name;
    contents.insert(Dump(name));
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"small", big}));
}

// Connections opened and closed without a byte (any local process can open a hundred at once)
// leave no file, and no dated folder either.
TEST_F(ReceiverTest, ConnectionsThatSendNothingLeaveNoFile) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  std::vector<SOCKET> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(ConnectClient(receiver->server()->port()));
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 20; }));
  for (SOCKET c : clients) closesocket(c);
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 0; }));
  const std::string dated =
      JoinPath(folders_.UserPlayerFolder("FeedbackData\\Intermediate"), folders_.Today());
  EXPECT_FALSE(Exists(dated));
}

// 63 connections that each send a byte every few seconds cannot keep a player out: the player's
// connection is accepted at once in place of the one that has held its slot the longest, and its
// report is stored. However they trickle, the others are closed at their lifetime.
TEST_F(ReceiverTest, ATrickleOfSixtyThreeConnectionsCannotKeepAPlayerOut) {
  using Server = BPFeedbackServiceServerSocket;
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  const std::uint16_t port = receiver->server()->port();
  ::testing::internal::CaptureStdout();
  std::vector<SOCKET> trickle;
  for (int i = 0; i < 63; ++i) {
    trickle.push_back(ConnectClient(port));
    ASSERT_TRUE(
        ServeUntil([&] { receiver->ServeOnce(); },
                   [&] { return receiver->server()->connection_count() == trickle.size(); }));
    calls_.skipped_ms += 10;
  }
  // A byte from each, every 4 s of the receiver's clock, for a while.
  for (std::size_t round = 1; round <= 3; ++round) {
    calls_.skipped_ms += 4'000;
    for (SOCKET c : trickle) ASSERT_TRUE(SendAll(c, "t"));
    ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                           [&] {
                             std::size_t stored = 0;
                             for (const std::string& name : Dumps()) stored += Dump(name).size();
                             return receiver->open_files() == 63 && stored == 63 * round;
                           }));
  }
  SOCKET player = ConnectClient(port);
  ASSERT_NE(player, INVALID_SOCKET);
  ASSERT_TRUE(SendAll(player, "report"));
  closesocket(player);
  // Accepting, then reading, takes a pass each, and the trickle is still connected.
  std::multiset<std::string> contents;
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] {
                           contents.clear();
                           for (const std::string& name : Dumps()) contents.insert(Dump(name));
                           return contents.count("report") == 1 && receiver->open_files() == 62;
                         },
                         20));
  EXPECT_EQ(receiver->server()->connection_count(), 62u);
  // The first of the trickle made room.
  char byte;
  EXPECT_LE(recv(trickle[0], &byte, 1, 0), 0);
  // At their lifetime the rest are closed, their bytes kept as received.
  calls_.skipped_ms += Server::kMaxLifetimeMs;
  receiver->ServeOnce();
  EXPECT_EQ(receiver->server()->connection_count(), 0u);
  EXPECT_EQ(receiver->open_files(), 0u);
  ::testing::internal::GetCapturedStdout();
  contents.clear();
  for (const std::string& name : Dumps()) contents.insert(Dump(name));
  EXPECT_EQ(contents.count("ttt"), 63u);
  EXPECT_EQ(contents.count("report"), 1u);
  for (SOCKET c : trickle) closesocket(c);
}

// Past the day's budget (here 3 dumps or 100 bytes; the service's are the sender's caps)
// connections are still accepted, then closed with nothing written, and one line says so. A
// dump that reaches the byte cap part-way is cut there and its connection closed. The next day
// has a budget of its own.
TEST_F(ReceiverTest, PastTheDaysBudgetConnectionsAreClosedWithNothingWritten) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  BPFeedbackServiceDataReceiver receiver(
      folders_, calls_, [this](int code) { exit_codes_.push_back(code); }, DumpBudget(3, 100));
  ASSERT_TRUE(receiver.Start());
  const std::uint16_t port = receiver.server()->port();
  const auto send_one = [&](const std::string& bytes) {
    SOCKET c = ConnectClient(port);
    EXPECT_NE(c, INVALID_SOCKET);
    EXPECT_TRUE(SendAll(c, bytes));
    shutdown(c, SD_SEND);
    EXPECT_TRUE(ServeUntil([&] { receiver.ServeOnce(); }, [&] { return ClosedByReceiver(c); }));
    EXPECT_EQ(receiver.server()->connection_count(), 0u);
    EXPECT_EQ(receiver.open_files(), 0u);
    closesocket(c);
  };
  ::testing::internal::CaptureStdout();
  send_one("first");
  send_one(std::string(90, 'b'));  // 95 bytes of the day's 100
  send_one(std::string(20, 'c'));  // cut after 5
  send_one("d");                   // the fourth: over the count too
  send_one("e");
  // One that sends nothing is closed at once too, not left to the idle time-out.
  SOCKET silent = ConnectClient(port);
  ASSERT_NE(silent, INVALID_SOCKET);
  EXPECT_TRUE(
      ServeUntil([&] { receiver.ServeOnce(); }, [&] { return ClosedByReceiver(silent); }, 5));
  closesocket(silent);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  std::multiset<std::string> contents;
  for (const std::string& name : Dumps()) contents.insert(Dump(name));
  EXPECT_EQ(contents, (std::multiset<std::string>{"first", std::string(90, 'b'), "ccccc"}));
  std::size_t told = 0;
  for (std::size_t at = 0; (at = printed.find("reached the day's cap", at)) != std::string::npos;
       ++at) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << printed;
  EXPECT_NE(printed.find("the dumps of " + folders_.Today() + " reached the day's cap"),
            std::string::npos)
      << printed;

  // The next day: a budget of its own.
  const std::string first_day = folders_.TodayDumpFolder();
  clock_.local_shift = static_cast<std::int64_t>(kFileTimeDay);
  ::testing::internal::CaptureStdout();
  send_one("next day");
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(Dumps().size(), 1u);
  EXPECT_EQ(Dump(Dumps()[0]), "next day");
  EXPECT_EQ(Names(first_day).size(), 3u);
}

// A restart does not grant the day afresh: what an earlier run stored in today's folder counts.
TEST_F(ReceiverTest, WhatAnEarlierRunStoredTodayCountsAgainstTheBudget) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  const std::string today = folders_.TodayDumpFolder();
  ASSERT_TRUE(WriteText(JoinPath(today, "earlier-1"), std::string(40, 'a')));
  ASSERT_TRUE(WriteText(JoinPath(today, "earlier-2"), std::string(40, 'b')));
  BPFeedbackServiceDataReceiver receiver(
      folders_, calls_, [this](int code) { exit_codes_.push_back(code); }, DumpBudget(3, 100));
  ASSERT_TRUE(receiver.Start());
  ::testing::internal::CaptureStdout();
  for (const std::string& bytes : {std::string(30, 'c'), std::string("d")}) {
    SOCKET c = ConnectClient(receiver.server()->port());
    ASSERT_NE(c, INVALID_SOCKET);
    ASSERT_TRUE(SendAll(c, bytes));
    shutdown(c, SD_SEND);
    EXPECT_TRUE(ServeUntil([&] { receiver.ServeOnce(); }, [&] { return ClosedByReceiver(c); }));
    closesocket(c);
  }
  ::testing::internal::GetCapturedStdout();
  std::multiset<std::string> contents;
  for (const std::string& name : Dumps()) contents.insert(Dump(name));
  EXPECT_EQ(contents, (std::multiset<std::string>{std::string(40, 'a'), std::string(40, 'b'),
                                                  std::string(20, 'c')}));
}

// The user cleared the data tree while the service ran: the next connection brings the
// folders back and is stored.
TEST_F(ReceiverTest, AVanishedDataTreeIsCreatedAgainForTheNextConnection) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  folders_.RemoveFeedbackData();
  ASSERT_FALSE(Exists(folders_.UserPlayerFolder("FeedbackData")));
  SOCKET c = ConnectClient(receiver->server()->port());
  ASSERT_TRUE(SendAll(c, "kept"));
  closesocket(c);
  ASSERT_TRUE(ServeUntil(
      [&] { receiver->ServeOnce(); },
      [&] { return receiver->server()->connection_count() == 0 && Dumps().size() == 1; }));
  EXPECT_EQ(Dump(Dumps()[0]), "kept");
}

// No dated folder can be made (here a link stands where "Intermediate" was): the bytes are
// dropped and serving goes on.
TEST_F(ReceiverTest, WithoutADumpFolderTheBytesAreDroppedAndServingGoesOn) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  api_.links = {L"Intermediate"};
  ::testing::internal::CaptureStdout();
  SOCKET c = ConnectClient(receiver->server()->port());
  ASSERT_TRUE(SendAll(c, "lost"));
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 1; }));
  EXPECT_EQ(receiver->open_files(), 0u);
  closesocket(c);
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 0; }));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(receiver->open_files(), 0u);
  const std::string dated =
      JoinPath(folders_.UserPlayerFolder("FeedbackData\\Intermediate"), folders_.Today());
  EXPECT_FALSE(Exists(dated));
  const std::string expected =
      "Successfully connected to a socket. Couldn't create log file at " + dated + "\\";
  ASSERT_TRUE(printed.starts_with(expected)) << printed;
  const std::string rest = printed.substr(expected.size());
  EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9a-f-]{36}\nClosing [0-9]+\n"))) << rest;
}

// A connection open across midnight stays in the folder of the day it was opened.
TEST_F(ReceiverTest, AConnectionOpenAcrossMidnightKeepsItsDatedFolder) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  const std::string first_day = folders_.TodayDumpFolder();
  SOCKET c = ConnectClient(receiver->server()->port());
  ASSERT_TRUE(SendAll(c, "before "));
  ASSERT_TRUE(
      ServeUntil([&] { receiver->ServeOnce(); }, [&] { return receiver->open_files() == 1; }));
  clock_.local_shift = static_cast<std::int64_t>(kFileTimeDay);
  ASSERT_NE(folders_.TodayDumpFolder(), first_day);
  ASSERT_TRUE(SendAll(c, "after midnight"));
  closesocket(c);
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 0; }));
  const std::vector<std::string> dumps = Names(first_day);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(ReadText(JoinPath(first_day, dumps[0])), "before after midnight");
  EXPECT_TRUE(Dumps().empty());
}

// Any local process can connect: a dump stops one byte past the largest report the sender
// reads (so it is still seen as oversized and discarded), and the receiver then closes the
// connection rather than read bytes nobody keeps. A report of the largest size is read to its end.
TEST_F(ReceiverTest, ADumpStopsOneBytePastTheReportLimitAndItsConnectionIsClosed) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  constexpr std::size_t kLimit = 5'253'120;
  const struct {
    std::size_t sent;
    std::size_t stored;
    bool closed_by_receiver;
  } cases[] = {{kLimit, kLimit, false},
               {kLimit + 1, kLimit + 1, true},
               {kLimit + 300'000, kLimit + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    for (const std::string& name : Dumps())
      DeleteFileW(Widen(JoinPath(folders_.TodayDumpFolder(), name)).c_str());
    const std::string bytes = Pattern(c.sent, 7);
    SOCKET client = ConnectClient(receiver->server()->port());
    ASSERT_NE(client, INVALID_SOCKET);
    // The receiver serves on this thread, so the peer sends from another one, and shuts its
    // side only once everything went out; the receiver may close first.
    std::atomic<bool> done{false};
    std::atomic<bool> shut{false};
    // An oversized one is never closed by its peer: the receiver must close it itself, well
    // before the idle time-out would.
    const ULONGLONG started = GetTickCount64();
    std::thread peer([&] {
      const bool sent = SendAll(client, bytes);
      if (sent && !c.closed_by_receiver) shut = shutdown(client, SD_SEND) == 0;
      done = true;
    });
    const bool drained = ServeUntil([&] { receiver->ServeOnce(); },
                                    [&] { return done && ClosedByReceiver(client); }, 20000);
    peer.join();
    ASSERT_TRUE(drained);
    EXPECT_LT(GetTickCount64() - started, BPFeedbackServiceServerSocket::kIdleTimeoutMs);
    EXPECT_EQ(receiver->server()->connection_count(), 0u);
    closesocket(client);
    if (!c.closed_by_receiver) {
      EXPECT_TRUE(shut);  // read to its end, the peer's close seen
    }
    ASSERT_EQ(Dumps().size(), 1u);
    const std::string stored = Dump(Dumps()[0]);
    EXPECT_EQ(stored.size(), c.stored);
    EXPECT_TRUE(stored == bytes.substr(0, c.stored));
  }
}

TEST_F(ReceiverTest, AfterAFailedWriteNothingMoreIsWrittenAndTheConnectionStillCloses) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  api_.log.clear();  // the port file's write
  api_.fail_write = true;
  SOCKET c = ConnectClient(receiver->server()->port());
  ASSERT_TRUE(SendAll(c, Pattern(30000, 5)));
  ASSERT_TRUE(
      ServeUntil([&] { receiver->ServeOnce(); }, [&] { return receiver->open_files() == 1; }));
  ASSERT_TRUE(SendAll(c, Pattern(30000, 6)));
  closesocket(c);
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 0; }));
  EXPECT_EQ(receiver->open_files(), 0u);
  ASSERT_EQ(Dumps().size(), 1u);
  EXPECT_EQ(Dump(Dumps()[0]), "");
  // The one failed write was the last one tried.
  EXPECT_EQ(
      std::count_if(api_.log.begin(), api_.log.end(),
                    [](const RecordingTreeCalls::Call& call) { return call.what == "Write"; }),
      1);
}

// At the self-stop the receiver ends before the data is removed: with a player's connection
// still open and select waiting without a time limit, Stop makes Run close every dump (so it
// can be deleted) and the server (so no connection makes the tree again), and return.
TEST_F(ReceiverTest, StopClosesEveryDumpAndTheServerAndEndsRun) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  LingeringCalls calls;
  BPFeedbackServiceDataReceiver receiver(folders_, calls,
                                         [this](int code) { exit_codes_.push_back(code); });
  // Made before Run starts: while it serves, only the receiver's thread uses the tree (the fake
  // session's impersonation is one flag for all threads).
  const std::string today = folders_.TodayDumpFolder();
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread serving([&] {
    receiver.Run();
    SetEvent(ended);
  });
  std::string text;
  for (int i = 0; i < 400 && (text = ReadText(PortFile())).empty(); ++i) Sleep(25);
  ASSERT_FALSE(text.empty());
  const auto port = static_cast<unsigned short>(std::stoul(text.substr(text.find('=') + 1)));
  SOCKET player = ConnectClient(port);
  ASSERT_NE(player, INVALID_SOCKET);
  ASSERT_TRUE(SendAll(player, "held open"));
  for (int i = 0; i < 400 && (Names(today).size() != 1 ||
                              ReadText(JoinPath(today, Names(today)[0])) != "held open");
       ++i) {
    Sleep(25);
  }
  ASSERT_EQ(Names(today).size(), 1u);
  const std::string held = JoinPath(today, Names(today)[0]);
  // Open for writing by the receiver: it cannot be deleted yet.
  EXPECT_FALSE(DeleteFileW(Widen(held).c_str()));

  calls.linger = true;
  receiver.Stop();
  // Everything is let go of when Stop returns; Run's thread itself ends a moment later.
  EXPECT_EQ(receiver.open_files(), 0u);
  for (const std::string& name : Names(today)) {
    EXPECT_TRUE(DeleteFileW(Widen(JoinPath(today, name)).c_str())) << name;
  }
  const SOCKET late = ConnectClient(port);
  EXPECT_EQ(late, INVALID_SOCKET) << "still listening after Stop";
  if (late != INVALID_SOCKET) closesocket(late);
  const bool ended_after_stop = WaitForSingleObject(ended, 10000) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended_after_stop) << "Run did not end after Stop";
  if (ended_after_stop) {
    serving.join();
  } else {
    serving.detach();  // the test has failed; the process ends with it
  }
  CloseHandle(ended);
  closesocket(player);
  // Once ended, a further Stop returns at once.
  receiver.Stop();
}

TEST(NewUuidString, LowerCaseStandardFormAndFresh) {
  const std::string a = NewUuidString();
  const std::string b = NewUuidString();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f-]{36}"))) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace brivo::feedback
