/*
 * Tests how InteractiveUser finds the logged-on user's profile and impersonates, and how
 * FeedbackFolders lays out, creates, housekeeps and removes the feedback folders as that user.
 * FakeSession supplies the process list, profiles and failure switches and logs session calls;
 * RecordingTreeCalls counts file calls made without impersonation and reports chosen names as
 * links; ShiftedClock moves the time seen by housekeeping. FoldersTest runs the real folder code
 * over a scratch profile folder, and its TearDown requires every file call to have run as the user
 * and every impersonation to have been reverted.
 */
#include "feedback/win/feedback_folders_win.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "feedback/core/feedback_paths.h"
#include "feedback/testing/folder_test_support.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {
namespace {

using namespace testing;
using brivo::win::Narrow;
using brivo::win::Widen;

// ---- the interactive user -------------------------------------------------------------------

TEST(InteractiveUser, FirstExactlyNamedExplorerGivesTheProfileForTheProcessLife) {
  FakeSession session;
  // Only 20 and 30 are spelled exactly explorer.exe; 10 and 11 differ in case, so the profile
  // comes from 20, the first exact match in list order.
  session.processes = {{4, L"System"},       {10, L"Explorer.exe"}, {11, L"EXPLORER.EXE"},
                       {20, L"explorer.exe"}, {30, L"explorer.exe"}};
  session.profiles = {{10, L"C:\\users\\case"}, {11, L"C:\\users\\upper"},
                      {20, L"C:\\users\\first"}, {30, L"C:\\users\\second"}};
  InteractiveUser user(session);
  EXPECT_EQ(user.Profile(), "C:\\users\\first");
  // A later log-off or another user does not change it.
  session.processes = {{30, L"explorer.exe"}};
  EXPECT_EQ(user.Profile(), "C:\\users\\first");
  // The search leaves the thread reverted.
  EXPECT_EQ(session.impersonating, 0);
}

TEST(InteractiveUser, NamesDifferingInCaseOnlyDoNotMatch) {
  FakeSession session;
  // A trailing space also breaks the match, so none of the three counts.
  session.processes = {{10, L"Explorer.exe"}, {11, L"EXPLORER.EXE"}, {12, L"explorer.exe "}};
  session.profiles = {{10, L"C:\\users\\a"}, {11, L"C:\\users\\b"}, {12, L"C:\\users\\c"}};
  InteractiveUser user(session);
  // No match gives an empty profile, and a scope built on it fails without impersonating.
  EXPECT_EQ(user.Profile(), "");
  InteractiveUser::Scope scope(user);
  EXPECT_FALSE(scope.ok());
  EXPECT_EQ(session.impersonating, 0);
}

TEST(InteractiveUser, UnusableExplorersAreSkippedAndTheSearchRepeatsUntilFound) {
  FakeSession session;
  session.processes = {{20, L"explorer.exe"}, {30, L"explorer.exe"}, {40, L"explorer.exe"}};
  session.profiles = {{30, L"C:\\users\\nobody"}, {40, L"C:\\users\\late"}};
  // 20 has no token, and 30 and 40 refuse impersonation, so the first search finds nobody.
  session.no_token = {20};
  session.no_impersonation = {30, 40};
  InteractiveUser user(session);
  EXPECT_EQ(user.Profile(), "");
  // An empty result is not kept: once 40 works, the next Profile call searches again and takes it,
  // while 30 is still skipped though it has a profile.
  session.no_impersonation = {30};
  EXPECT_EQ(user.Profile(), "C:\\users\\late");
  EXPECT_EQ(session.impersonating, 0);
  {
    InteractiveUser::Scope scope(user);
    EXPECT_TRUE(scope.ok());
    // Impersonation lasts exactly as long as the scope.
    EXPECT_EQ(session.impersonating, 1);
  }
  EXPECT_EQ(session.impersonating, 0);
}

TEST(InteractiveUser, NestedScopesRevertOnlyAtTheOutermost) {
  FakeSession session;
  session.processes = {{20, L"explorer.exe"}};
  session.profiles = {{20, L"C:\\users\\u"}};
  InteractiveUser user(session);
  ASSERT_EQ(user.Profile(), "C:\\users\\u");
  // Cleared so the log holds only the scopes' own calls.
  session.calls.clear();
  {
    InteractiveUser::Scope outer(user);
    ASSERT_TRUE(outer.ok());
    {
      InteractiveUser::Scope inner(user);
      EXPECT_TRUE(inner.ok());
      // ScopeDepth counts the live scopes, inner and outer together.
      EXPECT_EQ(InteractiveUser::ScopeDepth(), 2);
    }
    // The rest of the outer work still runs as the user, not as the service.
    EXPECT_EQ(session.impersonating, 1);
    EXPECT_EQ(InteractiveUser::ScopeDepth(), 1);
    { InteractiveUser::Scope again(user); }
    // The short-lived scope just above left the outer impersonation in place.
    EXPECT_EQ(session.impersonating, 1);
  }
  EXPECT_EQ(session.impersonating, 0);
  EXPECT_EQ(session.calls, "IR");
  EXPECT_EQ(InteractiveUser::ScopeDepth(), 0);
  // A later scope impersonates afresh.
  { InteractiveUser::Scope later(user); }
  EXPECT_EQ(session.calls, "IRIR");
}

TEST(InteractiveUser, AFailedOuterScopeLeavesInnerScopesToTryThemselves) {
  FakeSession session;
  session.processes = {{20, L"explorer.exe"}};
  session.profiles = {{20, L"C:\\users\\u"}};
  InteractiveUser user(session);
  ASSERT_FALSE(user.Profile().empty());
  session.calls.clear();
  // Impersonation fails for the outer scope; the switch is cleared again before the inner scope is
  // built.
  session.no_impersonation = {20};
  {
    InteractiveUser::Scope outer(user);
    EXPECT_FALSE(outer.ok());
    session.no_impersonation.clear();
    {
      InteractiveUser::Scope inner(user);
      // With no working scope around it, the inner scope impersonates by itself.
      EXPECT_TRUE(inner.ok());
    }
    // It reverts at its own end, leaving the failed outer scope nothing to undo.
    EXPECT_EQ(session.impersonating, 0);
  }
  // The failed outer attempt logged nothing; the single pair is the inner scope's.
  EXPECT_EQ(session.calls, "IR");
  EXPECT_EQ(InteractiveUser::ScopeDepth(), 0);
}

// A thread that cannot go back to the service's identity must not go on as the user: a failed
// RevertToSelf ends the process, both after the search and at the end of a scope. (The fake
// records the end; the real one terminates the process.)
TEST(InteractiveUser, AFailedRevertEndsTheProcess) {
  FakeSession session;
  session.processes = {{20, L"explorer.exe"}};
  session.profiles = {{20, L"C:\\users\\u"}};
  session.fail_revert = true;
  InteractiveUser user(session);
  EXPECT_EQ(user.Profile(), "C:\\users\\u");
  // Profile's search impersonates too, so the failed revert is met there first.
  EXPECT_EQ(session.calls, "IRE");
  session.calls.clear();
  {
    InteractiveUser::Scope scope(user);
    ASSERT_TRUE(scope.ok());
  }
  EXPECT_EQ(session.calls, "IRE");
  // One end from the search, one from the scope.
  EXPECT_EQ(session.ended, 2);
  // A revert that works ends nothing.
  session.fail_revert = false;
  session.calls.clear();
  { InteractiveUser::Scope scope(user); }
  EXPECT_EQ(session.calls, "IR");
  EXPECT_EQ(session.ended, 2);
}

// ---- folders over real files in a scratch profile ------------------------------------------

// Removes a folder tree of the scratch profile with the test's own rights.
void RemoveTreeForTest(const std::string& folder) {
  // Uses the test's own Win32 calls rather than the tree under test, so this cleanup needs no
  // impersonation and is not counted by api_.
  for (const std::string& name : Names(folder)) {
    const std::string path = JoinPath(folder, name);
    if (GetFileAttributesW(Widen(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTreeForTest(path);
    } else {
      DeleteFileW(Widen(path).c_str());
    }
  }
  // Contents go first because RemoveDirectoryW removes only empty folders.
  RemoveDirectoryW(Widen(folder).c_str());
}

class FoldersTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so session_ exists before api_ and user_ take it, and
  // both exist before tree_ takes them.
  FoldersTest() : profile_("profile"), api_(session_), user_(session_), tree_(user_, api_) {
    // One exact explorer whose profile is the scratch folder, so every path below lands inside it.
    session_.processes = {{20, L"explorer.exe"}};
    session_.profiles = {{20, Widen(profile_.path())}};
  }
  // xp and local are captured as the two fixed predicates of these folders: xp true selects the
  // Application Data layout, local true the AppData\\Local one.
  FeedbackFolders Folders(bool xp = false, bool local = false) {
    return FeedbackFolders(user_, tree_, {[xp] { return xp; }, [local] { return local; }},
                           clock_);
  }
  std::string P(const std::string& relative) { return JoinPath(profile_.path(), relative); }
  void TearDown() override {
    // Checked after every FoldersTest case, whatever path it took.
    EXPECT_EQ(api_.calls_without_user, 0) << "a file call ran without impersonation";
    EXPECT_EQ(session_.impersonating, 0);
  }

  ScratchFolder profile_;
  FakeSession session_;
  RecordingTreeCalls api_;
  InteractiveUser user_;
  WinUserDataTree tree_;
  ShiftedClock clock_;
};

TEST_F(FoldersTest, UserPlayerFolderFollowsTheOsAndTheLocalSetting) {
  EXPECT_EQ(Folders(false, false).UserPlayerFolder(),
            P("AppData\\Roaming\\Tessaline\\Brivo Player"));
  // A file name is appended as given.
  EXPECT_EQ(Folders(false, true).UserPlayerFolder(".feedback.cfg"),
            P("AppData\\Local\\Tessaline\\Brivo Player\\.feedback.cfg"));
  // A folder argument loses its trailing separator, and with xp true the local setting makes no
  // difference.
  EXPECT_EQ(Folders(true, true).UserPlayerFolder("FeedbackData\\"),
            P("Application Data\\Tessaline\\Brivo Player\\FeedbackData"));
}

TEST_F(FoldersTest, NothingWithoutAnInteractiveUser) {
  // No explorer means no profile: each call below gives false or empty, and nothing is written
  // into the profile.
  session_.processes.clear();
  FeedbackFolders folders = Folders();
  EXPECT_EQ(folders.UserPlayerFolder(), "");
  EXPECT_FALSE(folders.CreateFeedbackFolders());
  EXPECT_EQ(folders.TodayDumpFolder(), "");
  EXPECT_TRUE(folders.AggregateFiles().empty());
  folders.Housekeep();
  folders.RemoveFeedbackData();
  EXPECT_TRUE(Names(profile_.path()).empty());
}

TEST_F(FoldersTest, CreateFeedbackFoldersMakesTheChainAndAcceptsExistingFolders) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  EXPECT_TRUE(Exists(P("AppData\\Roaming\\Tessaline\\Brivo Player\\FeedbackData\\Intermediate")));
  // Existing folders do not make a second call fail.
  EXPECT_TRUE(folders.CreateFeedbackFolders());
  // The xp layout builds its own chain next to the first.
  ASSERT_TRUE(Folders(true).CreateFeedbackFolders());
  EXPECT_TRUE(Exists(P("Application Data\\Tessaline\\Brivo Player\\FeedbackData\\Intermediate")));
}

TEST_F(FoldersTest, CreateFeedbackFoldersFailsWhenAFileTakesAFolderName) {
  ASSERT_TRUE(MakeDir(P("AppData")));
  ASSERT_TRUE(MakeDir(P("AppData\\Roaming")));
  // A file occupies the name of the chain's third folder, so creation returns false.
  ASSERT_TRUE(WriteText(P("AppData\\Roaming\\Tessaline"), "not a folder"));
  EXPECT_FALSE(Folders().CreateFeedbackFolders());
}

TEST_F(FoldersTest, TodayDumpFolderIsTheLocalDateAndIsCreated) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Built from the real local date with DatedFolderName, the same form the folders' Today must
  // give.
  const std::string today = DatedFolderName(now.wYear, now.wMonth, now.wDay);
  EXPECT_EQ(folders.Today(), today);
  const std::string dated = folders.TodayDumpFolder();
  // The dated folder sits under FeedbackData\\Intermediate of the player folder.
  EXPECT_EQ(dated, folders.UserPlayerFolder("FeedbackData\\Intermediate\\" + today));
  EXPECT_TRUE(Exists(dated));
}

// The user cleared the data tree, or "EnableLocalAppData" moved it: the next dated folder
// brings its parents back, as the user.
TEST_F(FoldersTest, TodayDumpFolderCreatesMissingParents) {
  // The string only labels the trace: each non-empty entry starts from a tree made and emptied by
  // RemoveFeedbackData, which leaves the player folder, and the empty entry starts from no folders
  // at all.
  for (const char* gone : {"FeedbackData", "FeedbackData\\Intermediate", ""}) {
    SCOPED_TRACE(gone);
    FeedbackFolders folders = Folders();
    if (*gone != '\0') {
      ASSERT_TRUE(folders.CreateFeedbackFolders());
      folders.RemoveFeedbackData();
      ASSERT_TRUE(Exists(folders.UserPlayerFolder()));
    }
    const std::string dated = folders.TodayDumpFolder();
    EXPECT_EQ(dated, folders.UserPlayerFolder("FeedbackData\\Intermediate\\" + folders.Today()));
    EXPECT_TRUE(Exists(dated));
    // Another tree for the local-data setting, nothing made in it before.
    const std::string local = Folders(false, true).TodayDumpFolder();
    EXPECT_TRUE(Exists(local)) << local;
    // Both layouts lie under AppData, so this clears the round for the next one.
    RemoveTreeForTest(P("AppData"));
  }
}

// Nothing is created through a link standing in for one of the player's folders.
TEST_F(FoldersTest, TodayDumpFolderIsNotMadeThroughALink) {
  // Each folder of the chain in turn is reported as a link.
  for (const wchar_t* link : {L"Brivo Player", L"FeedbackData", L"Intermediate"}) {
    FeedbackFolders folders = Folders();
    ASSERT_TRUE(folders.CreateFeedbackFolders());
    api_.links = {link};
    const std::string dated = folders.TodayDumpFolder();
    // Whichever level is the link, no dated folder appears.
    EXPECT_FALSE(Exists(dated)) << Narrow(link);
    api_.links.clear();
    RemoveTreeForTest(P("AppData"));
  }
}

// The profile was found, but impersonation fails later (the user logged off, the token went
// bad): nothing may then run with the service's own rights.
TEST_F(FoldersTest, AFailedImpersonationAfterTheProfileWasFoundDoesNothing) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string player = folders.UserPlayerFolder();
  // Files that Housekeep, after the 30-day shift below, and the removals would delete if
  // impersonation worked.
  const std::string aggregate = JoinPath(player, "FeedbackData\\FeedbackData2020-01-01-0.txt");
  ASSERT_TRUE(WriteText(aggregate, "a"));
  ASSERT_TRUE(WriteText(JoinPath(player, ".feedback.cfg"), "FeedbackServicePort=1"));
  // Intermediate is removed so that a working TodayDumpFolder would bring it back.
  RemoveTreeForTest(JoinPath(player, "FeedbackData\\Intermediate"));
  // Baseline for session_.impersonations, which nothing below may raise.
  const int impersonations = session_.impersonations;

  session_.no_impersonation = {20};
  clock_.now_shift = 30 * kFileTimeDay;
  EXPECT_FALSE(folders.CreateFeedbackFolders());
  folders.TodayDumpFolder();
  folders.Housekeep();
  folders.RemoveFeedbackData();
  folders.RemovePortFile();
  EXPECT_TRUE(folders.AggregateFiles().empty());
  OpenStatus status = OpenStatus::kOk;
  // A direct tree call is refused the same way.
  EXPECT_FALSE(folders.tree().CreateAlways(JoinPath(player, "new"), status));

  EXPECT_EQ(session_.impersonations, impersonations);
  EXPECT_EQ(api_.calls_without_user, 0);
  // Every file is as it was: nothing deleted, nothing created.
  EXPECT_TRUE(Exists(aggregate));
  EXPECT_TRUE(Exists(JoinPath(player, ".feedback.cfg")));
  EXPECT_FALSE(Exists(JoinPath(player, "FeedbackData\\Intermediate")));
  EXPECT_FALSE(Exists(JoinPath(player, "new")));
}

TEST_F(FoldersTest, PendingDumpsSkipTodayAndHousekeepingRemovesOnlyEmptyEarlierFolders) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string intermediate = folders.UserPlayerFolder("FeedbackData\\Intermediate");
  const std::string today = folders.TodayDumpFolder();
  ASSERT_TRUE(WriteText(JoinPath(today, "today-dump"), "t"));
  ASSERT_TRUE(MakeDir(JoinPath(intermediate, "12-12-2026")));
  ASSERT_TRUE(WriteText(JoinPath(intermediate, "12-12-2026\\a"), "a"));
  ASSERT_TRUE(WriteText(JoinPath(intermediate, "12-12-2026\\b"), "b"));
  ASSERT_TRUE(MakeDir(JoinPath(intermediate, "12-12-2026\\nested")));
  ASSERT_TRUE(MakeDir(JoinPath(intermediate, "01-01-2020")));  // empty: goes
  ASSERT_TRUE(MakeDir(JoinPath(intermediate, "linked")));
  ASSERT_TRUE(WriteText(JoinPath(intermediate, "linked\\elsewhere"), "x"));
  // linked is reported as a link, so the file inside it is not listed.
  api_.links = {L"linked"};
  // Listing also housekeeps: the empty earlier folder goes, and the nested folder and today's file
  // are not listed.
  std::vector<std::string> dumps = folders.ListPendingDumps(intermediate);
  std::sort(dumps.begin(), dumps.end());
  EXPECT_EQ(dumps, (std::vector<std::string>{JoinPath(intermediate, "12-12-2026\\a"),
                                             JoinPath(intermediate, "12-12-2026\\b")}));
  EXPECT_FALSE(Exists(JoinPath(intermediate, "01-01-2020")));
  // An earlier folder holding files stays.
  EXPECT_TRUE(Exists(JoinPath(intermediate, "12-12-2026")));
  EXPECT_TRUE(Exists(today));
  // Emptied, an earlier folder goes at the next housekeeping; today's stays even when empty.
  DeleteFileW(Widen(JoinPath(today, "today-dump")).c_str());
  RemoveDirectoryW(Widen(JoinPath(intermediate, "12-12-2026\\nested")).c_str());
  DeleteFileW(Widen(JoinPath(intermediate, "12-12-2026\\a")).c_str());
  DeleteFileW(Widen(JoinPath(intermediate, "12-12-2026\\b")).c_str());
  folders.Housekeep();
  EXPECT_FALSE(Exists(JoinPath(intermediate, "12-12-2026")));
  EXPECT_TRUE(Exists(today));
}

TEST_F(FoldersTest, HousekeepingDeletesFilesSevenDaysAfterTheirCreationDay) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string data = folders.UserPlayerFolder("FeedbackData");
  ASSERT_TRUE(WriteText(JoinPath(data, "FeedbackData2026-12-13-0.txt"), "#status=true\n"));
  // A 6-day shift keeps the file and an 8-day shift removes it, counting from when it was written
  // here.
  clock_.now_shift = 6 * kFileTimeDay;
  folders.Housekeep();
  EXPECT_TRUE(Exists(JoinPath(data, "FeedbackData2026-12-13-0.txt")));
  clock_.now_shift = 8 * kFileTimeDay;
  folders.Housekeep();
  EXPECT_FALSE(Exists(JoinPath(data, "FeedbackData2026-12-13-0.txt")));
  // Folders are not aged out with the files.
  EXPECT_TRUE(Exists(JoinPath(data, "Intermediate")));
}

TEST_F(FoldersTest, HousekeepingRemovesTemporariesOfAnInterruptedMarking) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string data = folders.UserPlayerFolder("FeedbackData");
  // Only the marking temporary named after an aggregate is removed; a marking of another name and
  // a tilde file without the suffix stay.
  for (const char* name : {"FeedbackData2026-12-13-1.txt", "~FeedbackData2026-12-13-1.txt.marking",
                           "~other.marking", "~FeedbackData.txt"}) {
    ASSERT_TRUE(WriteText(JoinPath(data, name), "x"));
  }
  folders.Housekeep();
  EXPECT_EQ(Names(data), (std::vector<std::string>{"FeedbackData2026-12-13-1.txt", "Intermediate",
                                                   "~FeedbackData.txt", "~other.marking"}));
}

// The aggregation pass's commit record and temporaries are its own to finish: after a crash
// they may wait for the next start, however long that is.
TEST_F(FoldersTest, HousekeepingLeavesThePassFilesHoweverOld) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string data = folders.UserPlayerFolder("FeedbackData");
  const std::vector<std::string> pass_files = {std::string(kCommitRecordName),
                                               std::string(kCommitRecordTempName),
                                               PassTempName(1), PassTempName(2)};
  for (const std::string& name : pass_files) ASSERT_TRUE(WriteText(JoinPath(data, name), "x"));
  // An aggregate beside them, which the 30-day shift does remove.
  ASSERT_TRUE(WriteText(JoinPath(data, "FeedbackData2026-12-13-1.txt"), "x"));
  clock_.now_shift = 30 * kFileTimeDay;
  folders.Housekeep();
  std::vector<std::string> expected = pass_files;
  expected.push_back("Intermediate");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(data), expected);
  // Neither the pass files nor Intermediate count as aggregates.
  EXPECT_TRUE(folders.AggregateFiles().empty());
}

TEST_F(FoldersTest, AFeedbackDataFolderThatIsAReparsePointIsLeftAlone) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string data = folders.UserPlayerFolder("FeedbackData");
  ASSERT_TRUE(WriteText(JoinPath(data, "FeedbackData2020-01-01-0.txt"), "old"));
  // The FeedbackData folder itself is reported as a link.
  api_.links = {L"FeedbackData"};
  clock_.now_shift = 30 * kFileTimeDay;
  folders.Housekeep();
  EXPECT_TRUE(Exists(JoinPath(data, "FeedbackData2020-01-01-0.txt")));
  folders.RemoveFeedbackData();
  EXPECT_TRUE(Exists(JoinPath(data, "FeedbackData2020-01-01-0.txt")));
  // Removal takes the link entry away, not the files behind it.
  EXPECT_EQ(api_.removed_folders, std::vector<std::wstring>{Widen(data)});
}

TEST_F(FoldersTest, ListAggregateFilesTakesTheCaseSensitivePrefix) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string data = folders.UserPlayerFolder("FeedbackData");
  ASSERT_TRUE(WriteText(JoinPath(data, "FeedbackData2026-12-12-0.txt"), "a"));
  ASSERT_TRUE(WriteText(JoinPath(data, "FeedbackData2026-12-12-1.txt"), "b"));
  // A lower-case prefix does not match.
  ASSERT_TRUE(WriteText(JoinPath(data, "feedbackdata2026-12-12-2.txt"), "c"));
  std::vector<std::string> names = folders.AggregateFiles();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FeedbackData2026-12-12-0.txt",
                                             "FeedbackData2026-12-12-1.txt"}));
}

TEST_F(FoldersTest, RemoveFeedbackDataDeletesTheTreeAndThePortFileButNoLinkedFolder) {
  FeedbackFolders folders = Folders();
  ASSERT_TRUE(folders.CreateFeedbackFolders());
  const std::string player = folders.UserPlayerFolder();
  const std::string today = folders.TodayDumpFolder();
  ASSERT_TRUE(WriteText(JoinPath(today, "dump"), "d"));
  ASSERT_TRUE(WriteText(JoinPath(player, "FeedbackData\\FeedbackData2026-12-12-0.txt"), "a"));
  ASSERT_TRUE(WriteText(JoinPath(player, ".feedback.cfg"), "FeedbackServicePort=1"));
  // A file of the player folder outside the feedback data.
  ASSERT_TRUE(WriteText(JoinPath(player, "player-own-file"), "keep"));
  // A user-planted link inside the tree: removed as a link, what it points to is not entered.
  const std::string link = JoinPath(player, "FeedbackData\\Intermediate\\link");
  ASSERT_TRUE(MakeDir(link));
  ASSERT_TRUE(WriteText(JoinPath(link, "precious"), "p"));
  api_.links = {L"link"};
  folders.RemoveFeedbackData();
  // The dated folder goes with the tree; the file behind the link and the player's own file stay.
  EXPECT_FALSE(Exists(today));
  EXPECT_FALSE(Exists(JoinPath(player, ".feedback.cfg")));
  EXPECT_FALSE(Exists(JoinPath(player, "FeedbackData\\FeedbackData2026-12-12-0.txt")));
  EXPECT_EQ(ReadText(JoinPath(link, "precious")), "p");
  EXPECT_TRUE(Exists(JoinPath(player, "player-own-file")));
  // Removing again, with nothing there, is quiet.
  folders.RemoveFeedbackData();
}

TEST_F(FoldersTest, PathsBeyondMaxPathFailCleanly) {
  // 200 characters of folder name push the Intermediate path past 260 wide characters, the
  // MAX_PATH limit.
  const std::string deep = std::string(200, 'd');
  ASSERT_TRUE(MakeDir(P(deep)));
  session_.profiles = {{20, Widen(P(deep))}};
  FeedbackFolders folders = Folders();
  ASSERT_GT(Widen(folders.UserPlayerFolder("FeedbackData\\Intermediate")).size(), 260u);
  // Each query below returns false or empty.
  EXPECT_FALSE(folders.CreateFeedbackFolders());
  EXPECT_EQ(folders.TodayDumpFolder(), "");
  EXPECT_TRUE(folders.AggregateFiles().empty());
  EXPECT_TRUE(folders.ListPendingDumps(folders.UserPlayerFolder("FeedbackData\\Intermediate"))
                  .empty());
  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(folders.tree().CreateAlways(folders.UserPlayerFolder(".feedback.cfg"), status));
  folders.Housekeep();
  folders.RemoveFeedbackData();
}

}  // namespace
}  // namespace brivo::feedback
