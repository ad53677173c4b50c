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
  std::vector<std::string> Dumps() { return Names(folders_.TodayDumpFolder()); }
  std::string Dump(const std::string& name) {
    return ReadText(JoinPath(folders_.TodayDumpFolder(), name));
  }
  void ServeUntilClosed(BPFeedbackServiceDataReceiver& receiver, std::size_t open = 0) {
    ASSERT_TRUE(ServeUntil([&] { receiver.ServeOnce(); },
                           [&] { return receiver.open_files() == open; }));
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
  EXPECT_NE(api_.open_flags.at(Widen(PortFile())) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(api_.open_flags.at(Widen(PortFile())) & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
  EXPECT_TRUE(exit_codes_.empty());
}

// A player may read the port file the moment it appears and connect at once.
TEST_F(ReceiverTest, ThePortIsAcceptingBeforeThePortFileIsWritten) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  BPFeedbackServiceDataReceiver receiver(folders_, calls_,
                                         [this](int code) { exit_codes_.push_back(code); });
  int tried = 0, accepted = 0;
  api_.on_open = [&](const std::wstring& path) {
    if (path != Widen(PortFile())) return;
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
  EXPECT_NE(api_.open_flags.at(Widen(PortFile())) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(api_.open_flags.at(Widen(PortFile())) & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
  ASSERT_TRUE(receiver.WritePortFile(65535));
  EXPECT_EQ(ReadText(PortFile()), "FeedbackServicePort=65535");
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
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 0 &&
                                      Dumps().size() == 2; }));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(receiver->open_files(), 0u);
  // One "connected ... Dumping data in <dump>" line per dump made, one "Closing <n>" line per
  // connection.
  const std::regex connected("Successfully connected to a socket: ([0-9]+)\\. Dumping data in (.+)");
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

// 63 connections that send nothing cannot keep a player out: within the replacement time the
// player's connection takes the place of a silent one and its report is stored. A connection
// that sent part of a report and then nothing for a minute is closed, its bytes kept as received.
TEST_F(ReceiverTest, SixtyThreeIdleConnectionsCannotKeepAPlayerOut) {
  using Server = BPFeedbackServiceServerSocket;
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  const std::uint16_t port = receiver->server()->port();
  ::testing::internal::CaptureStdout();
  SOCKET partial = ConnectClient(port);
  std::vector<SOCKET> idle;
  for (int i = 0; i < 62; ++i) {
    idle.push_back(ConnectClient(port));
    ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                           [&] { return receiver->server()->connection_count() == idle.size() + 1; }));
  }
  // Heard from last, so a silent one makes room for the player, not this one.
  ASSERT_TRUE(SendAll(partial, "half a rep"));
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->open_files() == 1; }));
  SOCKET player = ConnectClient(port);
  ASSERT_NE(player, INVALID_SOCKET);
  ASSERT_TRUE(SendAll(player, "report"));
  closesocket(player);
  receiver->ServeOnce();
  EXPECT_EQ(Dumps().size(), 1u);  // the player waits in the backlog for now
  calls_.skipped_ms += Server::kReplaceQuietMs;
  // Served at once: accepting, then reading, takes a pass each. A pass with nothing to do waits
  // at most a second of real time, so a few passes cannot reach a later replacement time (with
  // the default number of passes, one of 60 s would still be met).
  ASSERT_TRUE(
      ServeUntil([&] { receiver->ServeOnce(); }, [&] { return Dumps().size() == 2; }, 5));
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->open_files() == 1; }));
  // A minute on, every silent connection and the one that stopped half-way are closed.
  calls_.skipped_ms += Server::kIdleTimeoutMs;
  receiver->ServeOnce();
  EXPECT_EQ(receiver->server()->connection_count(), 0u);
  EXPECT_EQ(receiver->open_files(), 0u);
  ::testing::internal::GetCapturedStdout();
  std::multiset<std::string> contents;
  for (const std::string& name : Dumps()) contents.insert(Dump(name));
  EXPECT_EQ(contents, (std::multiset<std::string>{"half a rep", "report"}));
  char byte;
  EXPECT_LE(recv(partial, &byte, 1, 0), 0);
  closesocket(partial);
  for (SOCKET c : idle) closesocket(c);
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
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 0 &&
                                      Dumps().size() == 1; }));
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
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->open_files() == 1; }));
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
// reads (so it is still seen as oversized and discarded), while the connection is drained
// until the peer closes.
TEST_F(ReceiverTest, ADumpStopsOneBytePastTheReportLimit) {
  ASSERT_TRUE(folders_.CreateFeedbackFolders());
  auto receiver = StartedReceiver();
  constexpr std::size_t kLimit = 5'253'120;
  const struct {
    std::size_t sent;
    std::size_t stored;
  } cases[] = {{kLimit, kLimit}, {kLimit + 1, kLimit + 1}, {kLimit + 300'000, kLimit + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    for (const std::string& name : Dumps()) DeleteFileW(Widen(JoinPath(folders_.TodayDumpFolder(), name)).c_str());
    const std::string bytes = Pattern(c.sent, 7);
    SOCKET client = ConnectClient(receiver->server()->port());
    ASSERT_NE(client, INVALID_SOCKET);
    // The receiver serves on this thread, so the peer sends from another one.
    std::atomic<bool> sent{false};
    std::thread peer([&] {
      sent = SendAll(client, bytes);
      shutdown(client, SD_SEND);
    });
    const bool drained = ServeUntil([&] { receiver->ServeOnce(); },
                                    [&] { return sent && receiver->server()->connection_count() == 0; },
                                    20000);
    peer.join();
    closesocket(client);
    ASSERT_TRUE(drained);
    EXPECT_TRUE(sent);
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
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->open_files() == 1; }));
  ASSERT_TRUE(SendAll(c, Pattern(30000, 6)));
  closesocket(c);
  ASSERT_TRUE(ServeUntil([&] { receiver->ServeOnce(); },
                         [&] { return receiver->server()->connection_count() == 0; }));
  EXPECT_EQ(receiver->open_files(), 0u);
  ASSERT_EQ(Dumps().size(), 1u);
  EXPECT_EQ(Dump(Dumps()[0]), "");
  // The one failed write was the last one tried.
  EXPECT_EQ(std::count_if(api_.log.begin(), api_.log.end(),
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
