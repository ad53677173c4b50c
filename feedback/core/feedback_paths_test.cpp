#include "feedback/core/feedback_paths.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace brivo::feedback {
namespace {

TEST(JoinPath, ExactlyOneBackslash) {
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"C:\\users\\root", "AppData", "C:\\users\\root\\AppData"},
      {"C:\\users\\root\\", "AppData", "C:\\users\\root\\AppData"},
      {"C:\\users\\root\\\\", "\\AppData\\", "C:\\users\\root\\AppData"},
      {"C:\\", "x", "C:\\x"},
      {"", "x\\y", "x\\y"},
      {"a", "", "a"},
      {"a\\", "", "a"},
      {"", "", ""},
      {"a", "FeedbackData\\Intermediate", "a\\FeedbackData\\Intermediate"},
  };
  for (const auto& [head, tail, joined] : cases) {
    EXPECT_EQ(JoinPath(head, tail), joined) << head << " + " << tail;
  }
}

TEST(DatedFolderName, DayMonthYearWithLeadingZeros) {
  EXPECT_EQ(DatedFolderName(2026, 12, 13), "13-12-2026");
  EXPECT_EQ(DatedFolderName(2027, 1, 5), "05-01-2027");
  EXPECT_EQ(DatedFolderName(999, 9, 30), "30-09-0999");
}

TEST(ApplicationDataPart, XpThenLocalSettingThenRoaming) {
  EXPECT_EQ(ApplicationDataPart(true, true), "Application Data");
  EXPECT_EQ(ApplicationDataPart(true, false), "Application Data");
  EXPECT_EQ(ApplicationDataPart(false, true), "AppData\\Local");
  EXPECT_EQ(ApplicationDataPart(false, false), "AppData\\Roaming");
}

TEST(AggregateFileExpired, AgeCountsFromTheStartOfTheCreationDay) {
  const std::uint64_t day0 = 154'000ULL * kFileTimeDay;  // some UTC midnight
  const std::uint64_t noon = day0 + kFileTimeDay / 2;
  const std::uint64_t hour = kFileTimeDay / 24;
  struct Case {
    std::uint64_t now;
    bool expired;
  };
  const std::vector<Case> cases = {
      {noon, false},
      {day0 + 6 * kFileTimeDay + noon - day0, false},     // six days after creation
      {day0 + 7 * kFileTimeDay - 1, false},               // just before midnight, day 7
      {day0 + 7 * kFileTimeDay, false},                    // exactly seven days: not more
      {day0 + 7 * kFileTimeDay + 1, true},                 // first moment after
      {day0 + 7 * kFileTimeDay + hour, true},              // first housekeeping after 00:00
      {day0 - hour, false},                                // clock before the creation day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AggregateFileExpired(c.now, noon), c.expired) << (c.now - day0) / hour << " h";
  }
}

// Housekeeping in the user's "FeedbackData" folder: every kind of entry it meets, young and old.
TEST(HousekeepingDeletes, ExpiredFilesAndLeftoverMarkingsButNeverFoldersOrPassFiles) {
  const std::uint64_t created = 154'000ULL * kFileTimeDay + kFileTimeDay / 2;  // noon
  const std::uint64_t young = created + kFileTimeDay;
  const std::uint64_t old = created + 8 * kFileTimeDay;
  struct Case {
    const char* name;
    bool folder;
    std::uint64_t now;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"FeedbackData2018-12-05-1.txt", false, young, false},
      {"FeedbackData2018-12-05-1.txt", false, old, true},
      {"~FeedbackData2018-12-05-1.txt.marking", false, young, true},  // left by a marking
      {"~FeedbackData2018-12-05-1.txt.marking", false, old, true},
      {"~FeedbackDataPass.commit", false, old, false},  // the pass's own, however old
      {"~FeedbackDataPass.commit.tmp", false, old, false},
      {"~FeedbackDataPass-3.tmp", false, old, false},
      {"~FeedbackData.marking", false, young, false},  // names no aggregate file
      {"~Other.txt.marking", false, young, false},
      {"Intermediate", true, old, false},
      {"~FeedbackData2018-12-05-1.txt.marking", true, old, false},
      {"notes.txt", false, young, false},
      {"notes.txt", false, old, true},
  };
  for (const Case& c : cases) {
    const TreeEntry entry{c.name, c.folder, false, created};
    EXPECT_EQ(HousekeepingDeletes(entry, c.now), c.deleted)
        << c.name << (c.folder ? " (folder)" : "") << (c.now == old ? " old" : " young");
  }
  EXPECT_TRUE(IsMarkingTempName(MarkingTempName("FeedbackData2018-12-05-1.txt")));
}

// The dated dump folders the sender reads and housekeeping empties: earlier days only, and
// never a link or a file.
TEST(IsEarlierDayFolder, OnlyRealFoldersOfOtherDays) {
  struct Case {
    TreeEntry entry;
    bool earlier;
  };
  const std::vector<Case> cases = {
      {{"05-12-2018", true, false, 0}, true},
      {{"06-12-2018", true, false, 0}, false},  // today
      {{"04-12-2018", true, true, 0}, false},   // a link in place of a folder
      {{"04-12-2018", false, false, 0}, false},  // a file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsEarlierDayFolder(c.entry, "06-12-2018"), c.earlier)
        << c.entry.name << " folder=" << c.entry.folder << " link=" << c.entry.link;
  }
}

TEST(IsAggregateFileName, CaseSensitivePrefix) {
  EXPECT_TRUE(IsAggregateFileName("FeedbackData2026-12-13-0.txt"));
  EXPECT_TRUE(IsAggregateFileName("FeedbackData"));
  EXPECT_FALSE(IsAggregateFileName("feedbackdata2026-12-13-0.txt"));
  EXPECT_FALSE(IsAggregateFileName("Intermediate"));
  EXPECT_FALSE(IsAggregateFileName("xFeedbackData"));
}

// The port file's temporary is a name of its own, which neither the player (it reads
// ".feedback.cfg") nor delivery (it takes "FeedbackData..." names) takes for anything else.
TEST(PortFileTempName, ANameOfItsOwnBesideThePortFile) {
  EXPECT_EQ(PortFileTempName("0f8fad5b-d9cb-469f-a165-70867728950e"),
            "~.feedback.cfg-0f8fad5b-d9cb-469f-a165-70867728950e.tmp");
  EXPECT_NE(PortFileTempName("a"), PortFileTempName("b"));
  EXPECT_FALSE(IsAggregateFileName(PortFileTempName("a")));
}

TEST(PortFileText, DecimalPortWithoutLineEnd) {
  EXPECT_EQ(PortFileText(49159), "FeedbackServicePort=49159");
  EXPECT_EQ(PortFileText(49159).size(), 25u);
  EXPECT_EQ(PortFileText(65535), "FeedbackServicePort=65535");
  EXPECT_EQ(PortFileText(7), "FeedbackServicePort=7");
}

}  // namespace
}  // namespace brivo::feedback
