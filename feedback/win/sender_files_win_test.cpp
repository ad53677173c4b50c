// The sender's file operations over real files in a scratch folder, through a recording
// adapter that checks every call runs as the (fake) interactive user.
#include "feedback/win/sender_files_win.h"

#include <gtest/gtest.h>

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
#include "feedback/win/feedback_folders.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {
namespace {

using brivo::win::UniqueHandle;
using brivo::win::Widen;
using testing::Exists;
using testing::FakeSession;
using testing::ReadText;
using testing::ScratchFolder;
using testing::WriteText;

// Keeps only the last component, so the links and fail_open keys and the recorded calls are bare
// names, whatever the scratch folder; with no backslash the whole path is returned.
std::wstring LastName(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The real calls, recorded; a name in `links` is reported as a reparse point (Wine cannot make
// links, so refusing them is checked through what this adapter reports and was asked);
// failures can be injected per call.
class RecordingSenderApi : public SenderFileApi {
 public:
  // Shares the session with InteractiveUser, so Check sees whether impersonation is in force at
  // each call.
  explicit RecordingSenderApi(FakeSession& session) : session_(session) {}

  // The arguments of each Open, kept so tests can assert the access, share mode, disposition and
  // flags that were asked for.
  struct OpenCall {
    std::wstring name;
    DWORD access, share, disposition, flags;
  };

  UniqueHandle Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) override {
    Check();
    opens.push_back({LastName(path), access, share, disposition, flags});
    // An injected failure sets the chosen error and returns an empty handle, as a failed
    // CreateFileW would, without touching the file.
    const auto failure = fail_open.find(LastName(path));
    if (failure != fail_open.end()) {
      SetLastError(failure->second);
      return {};
    }
    return SenderFileApi::Open(path, access, share, disposition, flags);
  }
  DWORD Attributes(const std::wstring& path) override {
    Check();
    DWORD attributes = SenderFileApi::Attributes(path);
    // Only an existing name is marked, so a missing one still reads as INVALID_FILE_ATTRIBUTES and
    // not as a link.
    if (attributes != INVALID_FILE_ATTRIBUTES && links.count(LastName(path))) {
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return attributes;
  }
  bool HandleAttributes(HANDLE file, DWORD& attributes) override {
    Check();
    if (!SenderFileApi::HandleAttributes(file, attributes)) return false;
    // A handle carries no name here, so the most recent Open decides; that fits OpenRead, which
    // asks for attributes right after its open.
    if (!opens.empty() && links.count(opens.back().name)) {
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return true;
  }
  // Read, Write and Flush skip Check: they act on an already open handle and are not counted in
  // calls.
  bool Read(HANDLE file, char* buffer, DWORD capacity, DWORD& got) override {
    if (fail_read) {
      SetLastError(ERROR_IO_DEVICE);
      return false;
    }
    return SenderFileApi::Read(file, buffer, capacity, got);
  }
  bool Write(HANDLE file, const char* bytes, DWORD size, DWORD& written) override {
    if (fail_write) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    return SenderFileApi::Write(file, bytes, size, written);
  }
  bool Flush(HANDLE file) override { return !fail_flush && SenderFileApi::Flush(file); }
  bool Move(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    Check();
    moves.emplace_back(LastName(from), LastName(to), flags);
    return SenderFileApi::Move(from, to, flags);
  }
  bool Remove(const std::wstring& path) override {
    Check();
    removes.push_back(LastName(path));
    // The attempt is recorded before the injected failure, so a test sees it even when it fails.
    if (fail_remove != 0) {
      SetLastError(fail_remove);
      return false;
    }
    return SenderFileApi::Remove(path);
  }

  std::vector<OpenCall> opens;
  std::vector<std::tuple<std::wstring, std::wstring, DWORD>> moves;
  std::vector<std::wstring> removes;
  std::set<std::wstring> links;
  std::map<std::wstring, DWORD> fail_open;  // by name: the error the open fails with
  bool fail_read = false;
  bool fail_write = false;
  bool fail_flush = false;
  DWORD fail_remove = 0;
  // Every checked call; calls_without_user counts those made while the fake session reported no
  // impersonation.
  int calls = 0;
  int calls_without_user = 0;

 private:
  void Check() {
    ++calls;
    // At or below zero the call would have run as the service.
    if (session_.impersonating <= 0) ++calls_without_user;
  }
  FakeSession& session_;
};

class SenderFilesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so session_ exists before user_ and api_ take it; the
  // process and profile are set in the body, before any Profile() lookup asks for them.
  SenderFilesTest() : folder_("sender"), user_(session_), api_(session_), files_(user_, api_) {
    session_.processes = {{20, L"explorer.exe"}};
    session_.profiles = {{20, Widen(folder_.path())}};
  }
  void SetUp() override {
    // Finds the user once so later scopes have a token, then clears the log of that lookup so
    // tests see only their own session calls.
    ASSERT_EQ(user_.Profile(), folder_.path());
    session_.calls.clear();  // the profile's own lookup
  }
  void TearDown() override {
    // Each test must end with no call made outside impersonation and with every scope closed.
    EXPECT_EQ(api_.calls_without_user, 0);
    EXPECT_EQ(session_.impersonating, 0);
  }
  std::string Path(const std::string& name) { return files_.Join(folder_.path(), name); }

  std::string ReadAll(const std::string& name, OpenStatus& status) {
    auto reader = files_.OpenRead(Path(name), status);
    std::string out;
    if (!reader) return out;
    // With 7 bytes a 16-byte dump comes back as 7, 7 and 2 bytes, then 0 ends the loop.
    char buffer[7];  // small, so reads run in several steps
    for (std::size_t got; (got = reader->Read(buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    EXPECT_FALSE(reader->Failed());
    return out;
  }

  ScratchFolder folder_;
  FakeSession session_;
  InteractiveUser user_;
  RecordingSenderApi api_;
  WinSenderFiles files_;
};

TEST_F(SenderFilesTest, ReadsAsTheUserWithoutFollowingLinksAndDenyingWriters) {
  ASSERT_TRUE(WriteText(Path("dump"), "0123456789abcdef"));
  OpenStatus status = OpenStatus::kFailed;
  auto reader = files_.OpenRead(Path("dump"), status);
  ASSERT_TRUE(reader);
  EXPECT_EQ(status, OpenStatus::kOk);
  // The size comes from the open handle, before any read.
  EXPECT_EQ(reader->Size(), 16u);
  reader.reset();
  EXPECT_EQ(ReadAll("dump", status), "0123456789abcdef");
  ASSERT_FALSE(api_.opens.empty());
  const auto& open = api_.opens.back();
  EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ));
  EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_NE(open.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
  // SetUp cleared the log, so it holds only what the two OpenRead scopes recorded.
  EXPECT_EQ(session_.calls, "IRIR");
}

TEST_F(SenderFilesTest, ADumpStillOpenForWritingIsBusyUntilClosed) {
  // As the receiver holds a dump while a connection lasts.
  UniqueHandle writer(CreateFileW(Widen(Path("dump")).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // This handle has write access, while OpenRead's share mode admits readers only, so the read
  // open conflicts and reports kBusy.
  ASSERT_TRUE(writer);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer.get(), "half", 4, &written, nullptr));
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(files_.OpenRead(Path("dump"), status));
  EXPECT_EQ(status, OpenStatus::kBusy);
  // Closing the writer ends the conflict, and the four bytes written so far are read.
  writer.reset();
  EXPECT_EQ(ReadAll("dump", status), "half");
  EXPECT_EQ(status, OpenStatus::kOk);
}

TEST_F(SenderFilesTest, OpenFailuresAreTold) {
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(files_.OpenRead(Path("nothing"), status));
  EXPECT_EQ(status, OpenStatus::kMissing);
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, which also counts as missing.
  EXPECT_FALSE(files_.OpenRead(Path("no-folder\\dump"), status));
  EXPECT_EQ(status, OpenStatus::kMissing);
  ASSERT_TRUE(WriteText(Path("denied"), "x"));
  // An error that is neither not-found nor a sharing violation leaves kFailed.
  api_.fail_open[L"denied"] = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(files_.OpenRead(Path("denied"), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  // A folder is no dump.
  ASSERT_TRUE(testing::MakeDir(Path("folder")));
  EXPECT_FALSE(files_.OpenRead(Path("folder"), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  // Too long for MAX_PATH: refused before any call.
  const int before = api_.calls;
  // Joined to the scratch folder, the 300-character name passes MAX_PATH, so WinPath refuses it
  // and the adapter counts no call.
  EXPECT_FALSE(files_.OpenRead(Path(std::string(300, 'n')), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  EXPECT_EQ(api_.calls, before);
}

// Wine cannot make links: the adapter reports the name as a reparse point, as Windows would for
// a link opened with FILE_FLAG_OPEN_REPARSE_POINT.
TEST_F(SenderFilesTest, ALinkIsNeverReadReplacedOrWrittenThrough) {
  ASSERT_TRUE(WriteText(Path("link"), "target bytes"));
  ASSERT_TRUE(WriteText(Path("FeedbackData2018-12-05-1.txt"), "aggregate"));
  // From here the adapter reports "link" as a reparse point, both by name and on its open handle.
  api_.links = {L"link"};
  OpenStatus status = OpenStatus::kOk;
  // Caught on the opened handle, after the open.
  EXPECT_FALSE(files_.OpenRead(Path("link"), status));
  EXPECT_EQ(status, OpenStatus::kLink);
  // Caught by name before any removal, which is why removes stays empty.
  EXPECT_FALSE(files_.CreateAlways(Path("link"), status));
  EXPECT_EQ(status, OpenStatus::kLink);
  // Both directions are refused before Move is asked, so moves stays empty and both files keep
  // their bytes.
  EXPECT_FALSE(files_.Replace(Path("link"), Path("FeedbackData2018-12-05-1.txt")));
  EXPECT_FALSE(files_.Replace(Path("FeedbackData2018-12-05-1.txt"), Path("link")));
  EXPECT_TRUE(api_.moves.empty());
  EXPECT_TRUE(api_.removes.empty());
  EXPECT_EQ(ReadText(Path("link")), "target bytes");
  EXPECT_EQ(ReadText(Path("FeedbackData2018-12-05-1.txt")), "aggregate");
}

TEST_F(SenderFilesTest, CreateNewNeverTouchesAnExistingName) {
  ASSERT_TRUE(WriteText(Path("taken"), "unsent data"));
  OpenStatus status = OpenStatus::kOk;
  // CREATE_NEW fails on the taken name, reported as kExists, and the unsent data stays as it was.
  EXPECT_FALSE(files_.CreateNew(Path("taken"), status));
  EXPECT_EQ(status, OpenStatus::kExists);
  EXPECT_EQ(ReadText(Path("taken")), "unsent data");

  auto writer = files_.CreateNew(Path("fresh"), status);
  ASSERT_TRUE(writer);
  EXPECT_EQ(status, OpenStatus::kOk);
  EXPECT_TRUE(writer->Write("ab", 2));
  // The second write lands after the first, giving "abcd".
  EXPECT_TRUE(writer->Write("cd", 2));
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadText(Path("fresh")), "abcd");
  EXPECT_EQ(api_.opens.back().disposition, static_cast<DWORD>(CREATE_NEW));
  EXPECT_NE(api_.opens.back().flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
  // Share mode 0: nothing else may open the file while it is being written.
  EXPECT_EQ(api_.opens.back().share, 0u);
}

TEST_F(SenderFilesTest, CreateAlwaysStartsATemporaryAfresh) {
  ASSERT_TRUE(WriteText(Path("~temp"), "left over from an interrupted run"));
  OpenStatus status = OpenStatus::kFailed;
  // The leftover is removed and the name created anew, so only the new bytes remain.
  auto writer = files_.CreateAlways(Path("~temp"), status);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->Write("new", 3));
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadText(Path("~temp")), "new");
  // One that cannot be removed is not written into.
  api_.fail_remove = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(files_.CreateAlways(Path("~temp"), status));
  EXPECT_EQ(status, OpenStatus::kFailed);
  EXPECT_EQ(ReadText(Path("~temp")), "new");
}

TEST_F(SenderFilesTest, WriteAndCloseFailuresAreTold) {
  OpenStatus status = OpenStatus::kFailed;
  {
    auto writer = files_.CreateNew(Path("a"), status);
    ASSERT_TRUE(writer);
    api_.fail_write = true;
    EXPECT_FALSE(writer->Write("x", 1));
    api_.fail_write = false;
    // The failure sticks: a later write fails even with the injection cleared.
    EXPECT_FALSE(writer->Write("y", 1));  // stays failed
    // Close reports the earlier write failure.
    EXPECT_FALSE(writer->Close());
  }
  {
    auto writer = files_.CreateNew(Path("b"), status);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->Write("x", 1));
    api_.fail_flush = true;
    // Every write succeeded, yet a failed flush still makes Close fail.
    EXPECT_FALSE(writer->Close());
    api_.fail_flush = false;
  }
  ASSERT_TRUE(WriteText(Path("c"), "bytes"));
  auto reader = files_.OpenRead(Path("c"), status);
  ASSERT_TRUE(reader);
  api_.fail_read = true;
  char buffer[8];
  // Here 0 means a failed read, not the end of the file, and Failed() tells the two apart.
  EXPECT_EQ(reader->Read(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(reader->Failed());
}

TEST_F(SenderFilesTest, ReplaceAndDelete) {
  ASSERT_TRUE(WriteText(Path("~new"), "marked"));
  ASSERT_TRUE(WriteText(Path("old"), "unmarked"));
  // One rename with MOVEFILE_REPLACE_EXISTING gives "old" the new bytes and removes "~new".
  EXPECT_TRUE(files_.Replace(Path("~new"), Path("old")));
  EXPECT_EQ(ReadText(Path("old")), "marked");
  EXPECT_FALSE(Exists(Path("~new")));
  ASSERT_EQ(api_.moves.size(), 1u);
  EXPECT_EQ(std::get<2>(api_.moves[0]), static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING));
  // A missing source reads as no link, so the move is asked and fails.
  EXPECT_FALSE(files_.Replace(Path("~gone"), Path("old")));

  EXPECT_TRUE(files_.Delete(Path("old")));
  EXPECT_FALSE(Exists(Path("old")));
  // The second delete finds nothing, which counts as success.
  EXPECT_TRUE(files_.Delete(Path("old")));  // gone is gone
  ASSERT_TRUE(WriteText(Path("kept"), "x"));
  api_.fail_remove = ERROR_ACCESS_DENIED;
  // Any other removal error fails and keeps the file.
  EXPECT_FALSE(files_.Delete(Path("kept")));
  EXPECT_TRUE(Exists(Path("kept")));
}

TEST_F(SenderFilesTest, MarkingAnAggregateFileThroughTheRealCalls) {
  const std::string name = "FeedbackData2018-12-05-1.txt";
  ASSERT_TRUE(WriteText(Path(name), "#OS=Windows\r\n"));
  // Marking puts a status line before the existing content; the folder then holds only the
  // aggregate's name, so no temporary is left behind.
  EXPECT_TRUE(MarkAggregateFileSent(files_, folder_.path(), name));
  EXPECT_EQ(ReadText(Path(name)), "#status=true\r\n#OS=Windows\r\n");
  EXPECT_EQ(testing::Names(folder_.path()), std::vector<std::string>{name});
}

// Without the user nothing is asked of Windows at all: no call runs as the service.
TEST(SenderFilesNoUser, EveryCallFailsWithoutTouchingAFile) {
  ScratchFolder folder("sender-nouser");
  FakeSession session;
  session.processes = {{20, L"explorer.exe"}};
  session.profiles = {{20, Widen(folder.path())}};
  InteractiveUser user(session);
  ASSERT_FALSE(user.Profile().empty());
  // The profile was found before this, so only impersonation fails and every scope is not ok.
  session.no_impersonation = {20};
  RecordingSenderApi api(session);
  WinSenderFiles files(user, api);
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
  // No adapter call was made: each operation returned before reaching Windows.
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
  testing::CheckedFolderApi folder_api(session);
  FeedbackFolders folders(user, folder_api, {[] { return false; }, [] { return false; }});
  RecordingSenderApi file_api(session);
  WinSenderFiles files(user, file_api);
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string day = folders.UserPlayerFolder(kIntermediateFolder) + "\\05-12-2018";
  ASSERT_TRUE(testing::MakeDir(day));
  // Builds a dump of three items in the usage stream format and writes it into a day folder as
  // "a", for the cycle to read.
  NativeTavo::UsageStreamWriter w;
  w.item(".tlm.version", 1);
  w.item(".analytics.useragent", "ua");
  w.item(".analytics.log", "m");
  ASSERT_TRUE(WriteText(day + "\\a", std::string(reinterpret_cast<const char*>(w.data()), w.size())));

  // Setup's folder calls are excluded; the file adapter has made none yet.
  folder_api.calls = 0;  // only the cycle's own calls count below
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
  // Exactly one body reached the endpoint, for the one aggregate file.
  ASSERT_EQ(endpoint.bodies.size(), 1u);
  const std::vector<std::string> aggregates = folders.AggregateFiles();
  ASSERT_EQ(aggregates.size(), 1u);
  // rfind from position 0 matches only at the start, so the status line must be the file's first
  // line.
  EXPECT_EQ(ReadText(folders.FeedbackFolder() + "\\" + aggregates[0]).rfind("#status=true\r\n", 0),
            0u);
  // Opens, creations, the marking rename and the deletions all went through the recording
  // adapters, and none ran as the service.
  EXPECT_GE(file_api.opens.size(), 4u);
  EXPECT_EQ(file_api.moves.size(), 1u);
  EXPECT_GE(file_api.removes.size(), 1u);
  EXPECT_GE(folder_api.calls, 6);  // listings, attribute checks, housekeeping
  // Both adapters counted no call made outside impersonation, and the cycle left no scope open.
  EXPECT_EQ(file_api.calls_without_user, 0);
  EXPECT_EQ(folder_api.calls_without_user, 0);
  EXPECT_EQ(session.impersonating, 0);
}

}  // namespace
}  // namespace brivo::feedback
