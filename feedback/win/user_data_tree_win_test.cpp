// The user's data tree over real files in a scratch folder, through a recording adapter that
// notes for every Win32 call whether it ran as the (fake) interactive user.
#include "feedback/win/user_data_tree_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregate_store.h"
#include "feedback/core/data_sender.h"
#include "feedback/tavo/tavo.h"
#include "feedback/testing/folder_test_support.h"
#include "feedback/testing/procedure_fakes.h"
#include "feedback/testing/sender_fakes.h"
#include "feedback/win/feedback_folders_win.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {
namespace {

using brivo::win::UniqueHandle;
using brivo::win::Narrow;
using brivo::win::Widen;
using testing::Exists;
using testing::FakeSession;
using testing::ReadText;
using testing::RecordingTreeCalls;
using testing::ScratchFolder;
using testing::WriteText;

class UserDataTreeTest : public ::testing::Test {
 protected:
  UserDataTreeTest() : folder_("tree"), user_(session_), api_(session_), files_(user_, api_) {
    session_.processes = {{20, L"explorer.exe"}};
    session_.profiles = {{20, Widen(folder_.path())}};
  }
  void SetUp() override {
    ASSERT_EQ(user_.Profile(), folder_.path());
    session_.calls.clear();  // the profile's own lookup
  }
  void TearDown() override {
    EXPECT_EQ(api_.calls_without_user, 0);
    EXPECT_EQ(session_.impersonating, 0);
  }
  std::string Path(const std::string& name) { return files_.Join(folder_.path(), name); }

  std::string ReadAll(const std::string& name, OpenStatus& status) {
    auto reader = files_.OpenRead(Path(name), status);
    std::string out;
    if (!reader) return out;
    char buffer[7];  // small, so reads run in several steps
    for (std::size_t got; (got = reader->Read(buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    EXPECT_FALSE(reader->Failed());
    return out;
  }

  ScratchFolder folder_;
  FakeSession session_;
  InteractiveUser user_;
  RecordingTreeCalls api_;
  WinUserDataTree files_;
};

TEST_F(UserDataTreeTest, ReadsAsTheUserWithoutFollowingLinksAndDenyingWriters) {
  ASSERT_TRUE(WriteText(Path("dump"), "0123456789abcdef"));
  OpenStatus status = OpenStatus::kFailed;
  auto reader = files_.OpenRead(Path("dump"), status);
  ASSERT_TRUE(reader);
  EXPECT_EQ(status, OpenStatus::kOk);
  EXPECT_EQ(reader->Size(), 16u);
  reader.reset();
  EXPECT_EQ(ReadAll("dump", status), "0123456789abcdef");
  ASSERT_FALSE(api_.opens.empty());
  const auto& open = api_.opens.back();
  EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ));
  EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_NE(open.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
}

TEST_F(UserDataTreeTest, ADumpStillOpenForWritingIsBusyUntilClosed) {
  // As the receiver holds a dump while a connection lasts.
  UniqueHandle writer(CreateFileW(Widen(Path("dump")).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer.get(), "half", 4, &written, nullptr));
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(files_.OpenRead(Path("dump"), status));
  EXPECT_EQ(status, OpenStatus::kBusy);
  EXPECT_FALSE(files_.Delete(Path("dump")));  // nor is it removed under its writer
  writer.reset();
  EXPECT_EQ(ReadAll("dump", status), "half");
  EXPECT_EQ(status, OpenStatus::kOk);
}

TEST_F(UserDataTreeTest, OpenFailuresAreTold) {
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(files_.OpenRead(Path("nothing"), status));
  EXPECT_EQ(status, OpenStatus::kMissing);
  EXPECT_FALSE(files_.OpenRead(Path("no-folder\\dump"), status));
  EXPECT_EQ(status, OpenStatus::kMissing);
  ASSERT_TRUE(WriteText(Path("denied"), "x"));
  api_.fail_open[L"denied"] = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(files_.OpenRead(Path("denied"), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  // A folder is no dump.
  ASSERT_TRUE(testing::MakeDir(Path("folder")));
  EXPECT_FALSE(files_.OpenRead(Path("folder"), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  // Too long for MAX_PATH: refused before any call.
  const int before = api_.calls;
  EXPECT_FALSE(files_.OpenRead(Path(std::string(300, 'n')), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  EXPECT_EQ(api_.calls, before);
}

// Wine cannot make links: the adapter reports the name as a reparse point, as Windows would for
// a link opened with FILE_FLAG_OPEN_REPARSE_POINT.
TEST_F(UserDataTreeTest, ALinkIsNeverReadReplacedOrWrittenThrough) {
  ASSERT_TRUE(WriteText(Path("link"), "target bytes"));
  ASSERT_TRUE(WriteText(Path("FeedbackData2018-12-05-1.txt"), "aggregate"));
  api_.links = {L"link"};
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(files_.OpenRead(Path("link"), status));
  EXPECT_EQ(status, OpenStatus::kLink);
  EXPECT_FALSE(files_.CreateNew(Path("link"), status));
  EXPECT_EQ(status, OpenStatus::kExists);
  EXPECT_FALSE(files_.Replace(Path("link"), Path("FeedbackData2018-12-05-1.txt")));
  EXPECT_FALSE(files_.Replace(Path("FeedbackData2018-12-05-1.txt"), Path("link")));
  EXPECT_TRUE(api_.moves.empty());
  EXPECT_TRUE(api_.removes.empty());
  EXPECT_EQ(ReadText(Path("link")), "target bytes");
  EXPECT_EQ(ReadText(Path("FeedbackData2018-12-05-1.txt")), "aggregate");
  // Every open of the tree asks for the link itself, never its target.
  for (const auto& open : api_.opens) {
    EXPECT_NE(open.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u) << Narrow(open.name);
  }
  // Rewriting a name a link holds removes the link itself, then creates the name new: nothing
  // is written to where the link pointed.
  auto writer = files_.CreateAlways(Path("link"), status);
  ASSERT_TRUE(writer);
  EXPECT_EQ(api_.removes, std::vector<std::wstring>{L"link"});
  EXPECT_EQ(api_.opens.back().disposition, static_cast<DWORD>(CREATE_NEW));
  EXPECT_NE(api_.opens.back().flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
}

// A linked folder is neither listed (its names would lead reads and deletes outside the tree)
// nor created through; deleting one removes the link alone, as a folder.
TEST_F(UserDataTreeTest, ALinkedFolderIsNeverListedOrEntered) {
  ASSERT_TRUE(testing::MakeDir(Path("linked")));
  ASSERT_TRUE(WriteText(Path("linked\\inside"), "x"));
  api_.links = {L"linked"};
  std::vector<TreeEntry> entries;
  EXPECT_FALSE(files_.List(Path("linked"), entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(files_.CreateFolder(Path("linked")), OpenStatus::kLink);
  // In its parent's listing it shows as what it is.
  ASSERT_TRUE(files_.List(folder_.path(), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].link);
  // The link goes as a folder (RemoveDirectoryW removes a junction, never its contents); Wine's
  // stand-in is a real folder with a file in it, so it stays, and nothing inside was touched.
  EXPECT_FALSE(files_.Delete(Path("linked")));
  EXPECT_EQ(api_.removed_folders, std::vector<std::wstring>{Widen(Path("linked"))});
  EXPECT_TRUE(api_.removes.empty());
  EXPECT_TRUE(Exists(Path("linked\\inside")));
}

TEST_F(UserDataTreeTest, CreateNewNeverTouchesAnExistingName) {
  ASSERT_TRUE(WriteText(Path("taken"), "unsent data"));
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(files_.CreateNew(Path("taken"), status));
  EXPECT_EQ(status, OpenStatus::kExists);
  EXPECT_EQ(ReadText(Path("taken")), "unsent data");

  auto writer = files_.CreateNew(Path("fresh"), status);
  ASSERT_TRUE(writer);
  EXPECT_EQ(status, OpenStatus::kOk);
  EXPECT_TRUE(writer->Append("ab", 2));
  EXPECT_TRUE(writer->Append("cd", 2));
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadText(Path("fresh")), "abcd");
  EXPECT_EQ(api_.opens.back().disposition, static_cast<DWORD>(CREATE_NEW));
  EXPECT_NE(api_.opens.back().flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
  EXPECT_EQ(api_.opens.back().share, static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_EQ(api_.opens.back().flags & FILE_ATTRIBUTE_HIDDEN, 0u);

  // A hidden one, as the port file is: the attribute asked for is checked, since Wine reports
  // every dot-file as hidden anyway.
  auto hidden = files_.CreateNew(Path("hidden"), status, NewFile::kHidden);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->Close());
  EXPECT_NE(api_.opens.back().flags & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(api_.opens.back().flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
}

TEST_F(UserDataTreeTest, CreateAlwaysStartsATemporaryAfresh) {
  ASSERT_TRUE(WriteText(Path("~temp"), "left over from an interrupted run"));
  OpenStatus status = OpenStatus::kFailed;
  auto writer = files_.CreateAlways(Path("~temp"), status);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->Append("new", 3));
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadText(Path("~temp")), "new");
  // One that cannot be removed is not written into.
  api_.fail_remove = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(files_.CreateAlways(Path("~temp"), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  EXPECT_EQ(ReadText(Path("~temp")), "new");
}

TEST_F(UserDataTreeTest, WriteAndCloseFailuresAreTold) {
  OpenStatus status = OpenStatus::kFailed;
  {
    auto writer = files_.CreateNew(Path("a"), status);
    ASSERT_TRUE(writer);
    api_.fail_write = true;
    EXPECT_FALSE(writer->Append("x", 1));
    api_.fail_write = false;
    EXPECT_FALSE(writer->Append("y", 1));  // stays failed
    EXPECT_FALSE(writer->Close());
  }
  {
    auto writer = files_.CreateNew(Path("b"), status);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->Append("x", 1));
    api_.fail_flush = true;
    EXPECT_FALSE(writer->Close());
    api_.fail_flush = false;
  }
  ASSERT_TRUE(WriteText(Path("c"), "bytes"));
  auto reader = files_.OpenRead(Path("c"), status);
  ASSERT_TRUE(reader);
  api_.fail_read = true;
  char buffer[8];
  EXPECT_EQ(reader->Read(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(reader->Failed());
}

TEST_F(UserDataTreeTest, ReplaceAndDelete) {
  ASSERT_TRUE(WriteText(Path("~new"), "marked"));
  ASSERT_TRUE(WriteText(Path("old"), "unmarked"));
  EXPECT_TRUE(files_.Replace(Path("~new"), Path("old")));
  EXPECT_EQ(ReadText(Path("old")), "marked");
  EXPECT_FALSE(Exists(Path("~new")));
  ASSERT_EQ(api_.moves.size(), 1u);
  EXPECT_EQ(std::get<2>(api_.moves[0]), static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(files_.Replace(Path("~gone"), Path("old")));

  EXPECT_TRUE(files_.Delete(Path("old")));
  EXPECT_FALSE(Exists(Path("old")));
  EXPECT_TRUE(files_.Delete(Path("old")));  // gone is gone
  ASSERT_TRUE(WriteText(Path("kept"), "x"));
  api_.fail_remove = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(files_.Delete(Path("kept")));
  EXPECT_TRUE(Exists(Path("kept")));
  api_.fail_remove = 0;

  // A folder goes only when empty.
  ASSERT_TRUE(testing::MakeDir(Path("day")));
  ASSERT_TRUE(WriteText(Path("day\\dump"), "x"));
  EXPECT_FALSE(files_.Delete(Path("day")));
  EXPECT_TRUE(Exists(Path("day\\dump")));
  EXPECT_TRUE(files_.Delete(Path("day\\dump")));
  EXPECT_TRUE(files_.Delete(Path("day")));
  EXPECT_FALSE(Exists(Path("day")));
}

TEST_F(UserDataTreeTest, ListGivesEveryNameWithoutTheDotsAndFolderHasItsOwnAnswers) {
  ASSERT_TRUE(WriteText(Path("a"), "x"));
  ASSERT_TRUE(testing::MakeDir(Path("b")));
  std::vector<TreeEntry> entries;
  ASSERT_TRUE(files_.List(folder_.path(), entries));
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& l, const TreeEntry& r) { return l.name < r.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_FALSE(entries[0].folder);
  EXPECT_NE(entries[0].created, 0u);
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_TRUE(entries[1].folder);
  EXPECT_FALSE(entries[1].link);
  entries.clear();
  EXPECT_FALSE(files_.List(Path("missing"), entries));
  EXPECT_FALSE(files_.List(Path("a"), entries));  // a file is no folder
  EXPECT_TRUE(entries.empty());

  struct Case {
    const char* name;
    OpenStatus expected;
  };
  for (const Case& c : {Case{"new", OpenStatus::kOk}, Case{"b", OpenStatus::kExists},
                        Case{"a", OpenStatus::kFailed},
                        Case{"missing\\below", OpenStatus::kMissing}}) {
    EXPECT_EQ(files_.CreateFolder(Path(c.name)), c.expected) << c.name;
  }
  EXPECT_TRUE(Exists(Path("new")));
}

// Each operation of the tree, and each read, append and close of its files, makes its Win32
// calls while the user is impersonated: the adapter notes the impersonation state at every call,
// and the session shows the scopes were all ended.
TEST_F(UserDataTreeTest, EveryCallOfEveryOperationRunsAsTheUser) {
  OpenStatus status = OpenStatus::kFailed;
  ASSERT_EQ(files_.CreateFolder(Path("day")), OpenStatus::kOk);
  auto writer = files_.CreateNew(Path("day\\dump"), status);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Append("bytes", 5));
  ASSERT_TRUE(writer->Close());
  std::vector<TreeEntry> entries;
  ASSERT_TRUE(files_.List(Path("day"), entries));
  EXPECT_EQ(ReadAll("day\\dump", status), "bytes");
  auto reader = files_.OpenRead(Path("day\\dump"), status);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Size(), 5u);
  reader.reset();
  ASSERT_TRUE(files_.Replace(Path("day\\dump"), Path("day\\moved")));
  ASSERT_TRUE(files_.Delete(Path("day\\moved")));
  ASSERT_TRUE(files_.Delete(Path("day")));

  std::set<std::string> seen;
  for (const auto& call : api_.log) {
    seen.insert(call.what);
    EXPECT_TRUE(call.as_user) << call.what << " ran as the service";
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Attributes", "Find", "Flush", "HandleAttributes",
                                         "MakeFolder", "Move", "Open", "Read", "RemoveFile",
                                         "RemoveFolder", "Size", "Write"}));
  EXPECT_EQ(session_.impersonating, 0);
}

TEST_F(UserDataTreeTest, MarkingAnAggregateFileThroughTheRealCalls) {
  const std::string name = "FeedbackData2018-12-05-1.txt";
  ASSERT_TRUE(WriteText(Path(name), "#OS=Windows\r\n"));
  EXPECT_TRUE(MarkAggregateFileSent(files_, folder_.path(), name));
  EXPECT_EQ(ReadText(Path(name)), "#status=true\r\n#OS=Windows\r\n");
  EXPECT_EQ(testing::Names(folder_.path()), std::vector<std::string>{name});
}

// Without the user nothing is asked of Windows at all: no call runs as the service.
TEST(UserDataTreeNoUser, EveryCallFailsWithoutTouchingAFile) {
  ScratchFolder folder("sender-nouser");
  FakeSession session;
  session.processes = {{20, L"explorer.exe"}};
  session.profiles = {{20, Widen(folder.path())}};
  InteractiveUser user(session);
  ASSERT_FALSE(user.Profile().empty());
  session.no_impersonation = {20};
  RecordingTreeCalls api(session);
  WinUserDataTree files(user, api);
  const std::string path = files.Join(folder.path(), "dump");
  ASSERT_TRUE(WriteText(path, "x"));
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(files.OpenRead(path, status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  EXPECT_FALSE(files.CreateNew(path + "2", status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  EXPECT_FALSE(files.CreateAlways(path, status));
  EXPECT_FALSE(files.Replace(path, path + "3"));
  EXPECT_FALSE(files.Delete(path));
  std::vector<TreeEntry> entries;
  EXPECT_FALSE(files.List(folder.path(), entries));
  EXPECT_EQ(files.CreateFolder(path + "-folder"), OpenStatus::kFailed);
  EXPECT_EQ(api.calls, 0);
  EXPECT_TRUE(Exists(path));
}

// A whole sender cycle over the service's own file adapters (the folders and the sender's
// files) and a fake user: every file and folder call of the cycle is counted, and each must
// run while the user is impersonated, not merely leave impersonation ended afterwards.
TEST(SenderCycleAsTheUser, EveryFileAndFolderCallOfACycleRunsImpersonated) {
  ScratchFolder profile("sender-cycle");
  FakeSession session;
  session.processes = {{20, L"explorer.exe"}};
  session.profiles = {{20, Widen(profile.path())}};
  InteractiveUser user(session);
  RecordingTreeCalls file_api(session);
  WinUserDataTree files(user, file_api);
  FeedbackFolders folders(user, files, {[] { return false; }, [] { return false; }},
                          RealFolderClock());
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string day = folders.UserPlayerFolder(kIntermediateFolder) + "\\05-12-2018";
  ASSERT_TRUE(testing::MakeDir(day));
  NativeTavo::UsageStreamWriter w;
  w.item(".tlm.version", 1);
  w.item(".analytics.useragent", "ua");
  w.item(".analytics.log", "m");
  ASSERT_TRUE(WriteText(day + "\\a", std::string(reinterpret_cast<const char*>(w.data()), w.size())));

  file_api.log.clear();  // only the cycle's own calls count below
  testing::CallLog log;
  testing::FakeClock clock;
  testing::CountingIds ids;
  testing::EndpointLog endpoint;
  testing::FakeSettings settings(log);
  testing::FakeThreshold threshold;
  testing::RecordingReceiver receiver(log);
  testing::FakeServiceControl service(log);
  testing::FakeStop stop;
  BPFSDataSender sender({files, clock, ids, testing::PosterFor(endpoint), folders, settings,
                         threshold, receiver, service, stop},
                        {"Windows 10", "x86_64"});
  EXPECT_FALSE(sender.Cycle());

  // The cycle did its work: the dump read and deleted, its aggregate file posted and marked.
  EXPECT_FALSE(Exists(day + "\\a"));
  ASSERT_EQ(endpoint.bodies.size(), 1u);
  const std::vector<std::string> aggregates = folders.AggregateFiles();
  ASSERT_EQ(aggregates.size(), 1u);
  EXPECT_EQ(ReadText(folders.FeedbackFolder() + "\\" + aggregates[0]).rfind("#status=true\r\n", 0),
            0u);
  // Listings, opens, reads, creations, writes, the renames and the deletions all went
  // through the one recording adapter, and none ran as the service.
  EXPECT_GE(file_api.opens.size(), 4u);
  // Renames: the pass's commit record and its aggregate file put in place, then the marking.
  EXPECT_EQ(file_api.moves.size(), 3u);
  EXPECT_GE(file_api.removes.size(), 1u);
  std::set<std::string> seen;
  for (const auto& call : file_api.log) {
    seen.insert(call.what);
    EXPECT_TRUE(call.as_user) << call.what << " ran as the service";
  }
  for (const char* what : {"Find", "Open", "Read", "Write", "Move", "RemoveFile"}) {
    EXPECT_TRUE(seen.count(what)) << what;
  }
  EXPECT_EQ(file_api.calls_without_user, 0);
  EXPECT_EQ(session.impersonating, 0);
}

}  // namespace
}  // namespace brivo::feedback
