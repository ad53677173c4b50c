#include "feedback/core/dump_budget.h"

#include <gtest/gtest.h>

namespace brivo::feedback {
namespace {

// The receiver's budget matches what the sender reads of one day.
TEST(DumpBudget, DefaultsAreTheSendersDailyCaps) {
  DumpBudget budget;
  for (std::size_t i = 0; i + 1 < kMaxPassDumps; ++i) budget.CountDump("06-12-2018");
  EXPECT_TRUE(budget.Allows("06-12-2018"));
  budget.CountDump("06-12-2018");
  EXPECT_FALSE(budget.Allows("06-12-2018"));
  EXPECT_EQ(budget.TakeBytes("07-12-2018", kMaxDatedFolderBytes + 1), kMaxDatedFolderBytes);
  EXPECT_FALSE(budget.Allows("07-12-2018"));
}

// A day allows dumps until either its count or its bytes are spent; bytes are granted up to the
// cap and no further; each day has its own budget.
TEST(DumpBudget, ADaysDumpsAndBytesAreBoundedEachDayAfresh) {
  DumpBudget budget(3, 100);
  const std::string day = "06-12-2018";
  EXPECT_TRUE(budget.Allows(day));
  budget.CountDump(day);
  EXPECT_EQ(budget.TakeBytes(day, 40), 40u);
  budget.CountDump(day);
  EXPECT_EQ(budget.TakeBytes(day, 50), 50u);
  EXPECT_TRUE(budget.Allows(day));
  budget.CountDump(day);
  EXPECT_EQ(budget.TakeBytes(day, 30), 10u);  // cut at the cap
  EXPECT_EQ(budget.TakeBytes(day, 1), 0u);
  EXPECT_FALSE(budget.Allows(day));

  const std::string next = "07-12-2018";
  EXPECT_TRUE(budget.Allows(next));
  budget.CountDump(next);
  budget.CountDump(next);
  budget.CountDump(next);
  EXPECT_FALSE(budget.Allows(next));  // by count, with no byte written
  EXPECT_EQ(budget.TakeBytes(next, 5), 5u);
  // A connection of the day before, still open after midnight, still charges its own day.
  EXPECT_EQ(budget.TakeBytes(day, 5), 0u);
  EXPECT_FALSE(budget.Allows(day));
}

// What an earlier run stored the same day counts: a restart does not grant the day afresh.
TEST(DumpBudget, WhatAnEarlierRunStoredCounts) {
  DumpBudget budget(3, 100);
  EXPECT_FALSE(budget.Knows("06-12-2018"));
  budget.Seed("06-12-2018", 2, 60);
  EXPECT_TRUE(budget.Knows("06-12-2018"));
  EXPECT_TRUE(budget.Allows("06-12-2018"));
  budget.CountDump("06-12-2018");
  EXPECT_FALSE(budget.Allows("06-12-2018"));
  EXPECT_EQ(budget.TakeBytes("06-12-2018", 50), 40u);
  budget.Seed("07-12-2018", 0, 100);
  EXPECT_FALSE(budget.Allows("07-12-2018"));
}

// The spent budget is told once a day, not once per refused connection.
TEST(DumpBudget, TheSpentBudgetIsToldOnceADay) {
  DumpBudget budget(1, 100);
  budget.CountDump("06-12-2018");
  EXPECT_TRUE(budget.TellSpent("06-12-2018"));
  EXPECT_FALSE(budget.TellSpent("06-12-2018"));
  EXPECT_TRUE(budget.TellSpent("07-12-2018"));
}

// Only the latest two days are kept: a third forgets the first (nothing of it still writes).
TEST(DumpBudget, OldDaysAreForgotten) {
  DumpBudget budget(1, 100);
  budget.CountDump("05-12-2018");
  budget.CountDump("06-12-2018");
  EXPECT_FALSE(budget.Allows("05-12-2018"));
  budget.CountDump("07-12-2018");
  EXPECT_TRUE(budget.Allows("05-12-2018"));
  EXPECT_FALSE(budget.Allows("06-12-2018"));
  EXPECT_FALSE(budget.Allows("07-12-2018"));
}

}  // namespace
}  // namespace brivo::feedback
