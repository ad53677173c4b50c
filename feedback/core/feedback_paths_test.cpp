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

TEST(IsAggregateFileName, CaseSensitivePrefix) {
  EXPECT_TRUE(IsAggregateFileName("FeedbackData2026-12-13-0.txt"));
  EXPECT_TRUE(IsAggregateFileName("FeedbackData"));
  EXPECT_FALSE(IsAggregateFileName("feedbackdata2026-12-13-0.txt"));
  EXPECT_FALSE(IsAggregateFileName("Intermediate"));
  EXPECT_FALSE(IsAggregateFileName("xFeedbackData"));
}

TEST(PortFileText, DecimalPortWithoutLineEnd) {
  EXPECT_EQ(PortFileText(49159), "FeedbackServicePort=49159");
  EXPECT_EQ(PortFileText(49159).size(), 25u);
  EXPECT_EQ(PortFileText(65535), "FeedbackServicePort=65535");
  EXPECT_EQ(PortFileText(7), "FeedbackServicePort=7");
}

}  // namespace
}  // namespace brivo::feedback
