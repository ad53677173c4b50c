// The feedback folders' walks on a real folder tree (the native one): the chain they make, the
// dumps they hand to the sender, what housekeeping and removal delete, and what they never touch.
#include "feedback/core/feedback_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "feedback/core/native_user_data_tree.h"
#include "feedback/testing/sender_test_support.h"

namespace brivo::feedback {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;
namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 133'000'000'000'000'000ULL;  // a UTC file time in 2022

// The native tree, with creation times a test gives (it has none of its own) and paths a test
// declares out of reach.
class DatedTree : public NativeUserDataTree {
 public:
  bool List(const std::string& folder, std::vector<TreeEntry>& entries) override {
    if (!NativeUserDataTree::List(folder, entries)) return false;
    for (TreeEntry& entry : entries) {
      const auto found = created.find(entry.name);
      entry.created = found == created.end() ? kNow : found->second;
    }
    return true;
  }
  bool Reaches(const std::string& path) override {
    return std::none_of(out_of_reach.begin(), out_of_reach.end(),
                        [&](const std::string& name) { return fs::path(path).filename() == name; });
  }
  std::map<std::string, std::uint64_t> created;  // by name; kNow otherwise
  std::set<std::string> out_of_reach;            // by last part
};

class FixedFolderClock : public FolderClock {
 public:
  std::uint64_t NowUtc() override { return kNow; }
  LocalDate Today() override { return today; }
  LocalDate today{2022, 6, 9};
};

class FixedProfile : public ProfileSource {
 public:
  std::string Profile() override { return profile; }
  std::string profile;
};

class FeedbackFoldersNative : public ::testing::Test {
 protected:
  FeedbackFoldersNative() { user_.profile = profile_.path(); }

  FeedbackFolders Folders(bool xp = false, bool local = false) {
    return FeedbackFolders(user_, tree_, {[xp] { return xp; }, [local] { return local; }}, clock_);
  }
  fs::path Player() const {
    return (fs::path(profile_.path()) / "AppData/Roaming/Tessaline/Brivo Player").make_preferred();
  }
  fs::path Data() const { return Player() / "FeedbackData"; }
  fs::path Day(const std::string& name) const { return Data() / "Intermediate" / name; }
  static void Put(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    WriteFile(file.string(), text);
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  ScratchDir profile_;
  FixedProfile user_;
  DatedTree tree_;
  FixedFolderClock clock_;
};

TEST_F(FeedbackFoldersNative, EachSettingMakesItsChainUnderTheProfile) {
  const struct {
    bool xp, local;
    const char* app_data;
  } settings[] = {
      {false, false, "AppData/Roaming"},
      {false, true, "AppData/Local"},
      {true, true, "Application Data"},  // XP has no local choice
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.app_data);
    FeedbackFolders folders = Folders(s.xp, s.local);
    ASSERT_TRUE(folders.CreateFeedbackFolders());
    EXPECT_TRUE(folders.CreateFeedbackFolders());  // existing folders are no failure
    const fs::path player =
        (fs::path(profile_.path()) / s.app_data / "Tessaline/Brivo Player").make_preferred();
    EXPECT_TRUE(fs::is_directory(player / "FeedbackData/Intermediate"));
    EXPECT_EQ(folders.UserPlayerFolder(), player.string());
    EXPECT_EQ(folders.FeedbackFolder(), (player / "FeedbackData").string());
  }
}

TEST_F(FeedbackFoldersNative, WithoutAProfileNothingIsMadeOrNamed) {
  Put(Data() / "FeedbackData-1");
  user_.profile.clear();
  FeedbackFolders folders = Folders();
  EXPECT_FALSE(folders.CreateFeedbackFolders());
  EXPECT_EQ(folders.TodayDumpFolder(), "");
  EXPECT_EQ(folders.FeedbackFolder(), "");
  EXPECT_TRUE(folders.PendingDumps().empty());
  EXPECT_TRUE(folders.AggregateFiles().empty());
  folders.RemoveFeedbackData();
  EXPECT_TRUE(fs::exists(Data() / "FeedbackData-1"));
}

// Today's folder is named for the local date and made again with its parents when the user
// cleared the tree.
TEST_F(FeedbackFoldersNative, TodaysDumpFolderIsMadeWithItsParents) {
  FeedbackFolders folders = Folders();
  EXPECT_EQ(folders.TodayDumpFolder(), Day("09-06-2022").string());
  EXPECT_TRUE(fs::is_directory(Day("09-06-2022")));
  fs::remove_all(Player());
  clock_.today = {2023, 12, 31};
  EXPECT_EQ(folders.TodayDumpFolder(), Day("31-12-2023").string());
  EXPECT_TRUE(fs::is_directory(Day("31-12-2023")));
}

// Only files of earlier days' folders go to the sender: not today's, not a folder or a link
// inside a day, not a file beside the day folders, not one out of the system's reach.
TEST_F(FeedbackFoldersNative, PendingDumpsAreTheFilesOfEarlierDays) {
  Put(Day("08-06-2022") / "a");
  Put(Day("08-06-2022") / "b");
  Put(Day("01-01-2021") / "c");
  Put(Day("09-06-2022") / "today");
  Put(Day("08-06-2022") / "inner" / "d");
  Put(Data() / "Intermediate" / "loose");
  Put(Day("07-06-2022") / "far");
  tree_.out_of_reach = {"far"};
  ScratchDir elsewhere;
  Put(fs::path(elsewhere.path()) / "secret");
  std::error_code ec;
  fs::create_symlink(fs::path(elsewhere.path()) / "secret", Day("08-06-2022") / "link", ec);
  fs::create_directory_symlink(elsewhere.path(), Day("06-06-2022"), ec);

  EXPECT_EQ(Sorted(Folders().PendingDumps()),
            Sorted({(Day("08-06-2022") / "a").string(), (Day("08-06-2022") / "b").string(),
                    (Day("01-01-2021") / "c").string()}));
}

TEST_F(FeedbackFoldersNative, HousekeepingDeletesExpiredAndLeftoverFilesAndEmptiedDays) {
  const std::uint64_t old = kNow - 9 * kFileTimeDay;
  Put(Data() / "FeedbackData-old");
  Put(Data() / "FeedbackData-fresh");
  Put(Data() / "~FeedbackData-x.marking");
  Put(Data() / "~FeedbackDataPass-1.tmp");  // a pass in progress keeps its file
  fs::create_directories(Data() / "FeedbackData-folder");
  tree_.created = {
      {"FeedbackData-old", old}, {"~FeedbackDataPass-1.tmp", old}, {"FeedbackData-folder", old}};
  fs::create_directories(Day("01-06-2022"));  // emptied
  Put(Day("02-06-2022") / "dump");            // still holds a dump
  fs::create_directories(Day("09-06-2022"));  // today's, empty

  Folders().Housekeep();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Data())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(Sorted(left), Sorted({"FeedbackData-fresh", "~FeedbackDataPass-1.tmp",
                                  "FeedbackData-folder", "Intermediate"}));
  EXPECT_FALSE(fs::exists(Day("01-06-2022")));
  EXPECT_TRUE(fs::exists(Day("02-06-2022") / "dump"));
  EXPECT_TRUE(fs::exists(Day("09-06-2022")));
}

TEST_F(FeedbackFoldersNative, AggregateFilesAreTheDataFolderFilesNamedForIt) {
  Put(Data() / "FeedbackData-1");
  Put(Data() / "FeedbackData-2");
  Put(Data() / "other");
  Put(Data() / "~FeedbackData-1.marking");
  EXPECT_EQ(Sorted(Folders().AggregateFiles()), Sorted({"FeedbackData-1", "FeedbackData-2"}));
}

// Removal takes the whole data tree and the port file; a link inside is removed itself, never
// what it points to.
TEST_F(FeedbackFoldersNative, RemovalTakesTheDataTreeAndThePortFileButNothingBehindALink) {
  Put(Data() / "FeedbackData-1");
  Put(Day("08-06-2022") / "dump");
  Put(Player() / ".feedback.cfg", "FeedbackServicePort=1");
  Put(Player() / "other");
  ScratchDir elsewhere;
  Put(fs::path(elsewhere.path()) / "keep");
  std::error_code ec;
  fs::create_directory_symlink(elsewhere.path(), Data() / "linked", ec);
  if (ec) GTEST_SKIP() << "no links on this system (Wine makes none): " << ec.message();

  Folders().RemoveFeedbackData();
  EXPECT_FALSE(fs::exists(Data()));
  EXPECT_FALSE(fs::exists(Player() / ".feedback.cfg"));
  EXPECT_TRUE(fs::exists(Player() / "other"));
  EXPECT_TRUE(fs::exists(fs::path(elsewhere.path()) / "keep"));
}

// Above the player's own folders a link is the system's (a redirected profile folder) and is
// used; from them down nothing is made through one.
TEST_F(FeedbackFoldersNative, NoFolderOfThePlayerIsMadeThroughALink) {
  ScratchDir elsewhere;
  std::error_code ec;
  fs::create_directories(fs::path(profile_.path()) / "AppData");
  fs::create_directory_symlink(elsewhere.path(), fs::path(profile_.path()) / "AppData/Roaming", ec);
  if (ec) GTEST_SKIP() << "no links on this system (Wine makes none): " << ec.message();
  EXPECT_TRUE(Folders().CreateFeedbackFolders());
  EXPECT_TRUE(fs::is_directory(fs::path(elsewhere.path()) / "Tessaline/Brivo Player"));

  fs::remove_all(fs::path(elsewhere.path()) / "Tessaline");
  ScratchDir other;
  fs::create_directory_symlink(other.path(), fs::path(elsewhere.path()) / "Tessaline", ec);
  ASSERT_FALSE(ec) << ec.message();  // links were made above
  EXPECT_FALSE(Folders().CreateFeedbackFolders());
  EXPECT_EQ(Folders().TodayDumpFolder(), Day("09-06-2022").string());  // named, not made
  EXPECT_FALSE(fs::exists(fs::path(other.path()) / "Brivo Player"));
}

}  // namespace
}  // namespace brivo::feedback
