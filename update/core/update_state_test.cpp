/*
 * Tests UpdateState against a fake registry and a fake clock: when a check is due, how the attempt
 * count, check time and frequency are written, and the order in which reset and delete touch the
 * registry and where they stop on a failure. Each case builds a fresh fake, seeds values in the
 * 32-bit view under the update-state key, and checks either the result or the fake's recorded
 * calls.
 */
#include "update/core/update_state.h"

#include <gtest/gtest.h>

#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

using testing::FakeClock;
using testing::FakeRegistry;

// A fixed current time, so each case can place its last check a whole number of days, plus or
// minus one unit, before or after it.
constexpr FileTime kNow = 132'000'000'000'000'000ULL;
const std::string kKey(kUpdateStateKey);

struct DueCase {
  const char* name;
  std::optional<std::uint64_t> last;
  std::optional<std::uint32_t> frequency;
  bool due;
};

TEST(UpdateStateDue, Table) {
  // Each row expects a check to be due exactly when now > last + days * kFileTimeDay, with days
  // clamped to 1-3, an absent frequency counting as 1 and an absent last check counting as due.
  // For example, frequency 7 clamps to 3, so a check exactly three days back is not due but one
  // unit earlier is; ~0ULL - 5 plus three days wraps to a small number, so that row is due.
  const DueCase cases[] = {
      {"never checked", std::nullopt, std::nullopt, true},
      {"zero", 0, 1, true},
      {"exactly one day ago", kNow - kFileTimeDay, std::nullopt, false},
      {"one day and one unit ago", kNow - kFileTimeDay - 1, std::nullopt, true},
      {"frequency 0 counts as 1", kNow - kFileTimeDay - 1, 0, true},
      {"frequency 0, exactly a day", kNow - kFileTimeDay, 0, false},
      {"frequency 7 counts as 3", kNow - 3 * kFileTimeDay, 7, false},
      {"frequency 7, three days and a unit", kNow - 3 * kFileTimeDay - 1, 7, true},
      {"frequency 2", kNow - 2 * kFileTimeDay - 1, 2, true},
      {"in the future", kNow + 5, std::nullopt, false},
      {"wraps past 2^64", ~0ULL - 5, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    FakeClock clock;
    clock.now = kNow;
    if (c.last) reg.SetQword(RegistryView::k32, kKey, "LastUpdateCheck", *c.last);
    if (c.frequency) reg.SetDword(RegistryView::k32, kKey, "CheckFrequency", *c.frequency);
    EXPECT_EQ(UpdateState(reg, clock).IsCheckDue(), c.due);
  }
}

TEST(UpdateStateDue, FutureCheckWaitsUntilItPlusTheInterval) {
  FakeRegistry reg;
  FakeClock clock;
  // The check is ten days ahead and the interval is the default one day: now equals last + 1 day,
  // which is not strictly later, so the check waits one more unit.
  reg.SetQword(RegistryView::k32, kKey, "LastUpdateCheck", kNow + 10 * kFileTimeDay);
  clock.now = kNow + 11 * kFileTimeDay;
  EXPECT_FALSE(UpdateState(reg, clock).IsCheckDue());
  clock.now += 1;
  EXPECT_TRUE(UpdateState(reg, clock).IsCheckDue());
}

TEST(UpdateStateDue, ValuesOfTheWrongSizeAreNotRead) {
  FakeRegistry reg;
  FakeClock clock;
  clock.now = kNow;
  // A QWORD where a DWORD is expected does not fit: the default frequency 1 applies.
  reg.SetQword(RegistryView::k32, kKey, "CheckFrequency", 3);
  // Two days ago is due under the default of 1 but would not be under the stored 3, which shows
  // that the QWORD frequency was ignored.
  reg.SetQword(RegistryView::k32, kKey, "LastUpdateCheck", kNow - 2 * kFileTimeDay);
  EXPECT_TRUE(UpdateState(reg, clock).IsCheckDue());
  // A 64-bit view value is not the update state.
  FakeRegistry other;
  // Only the 32-bit view is read, so this state looks never checked and is due even at kNow.
  other.SetQword(RegistryView::k64, kKey, "LastUpdateCheck", kNow);
  EXPECT_TRUE(UpdateState(other, clock).IsCheckDue());
}

TEST(UpdateStateWrites, IncrementStoresOneWhenAbsentElsePlusOne) {
  FakeRegistry reg;
  FakeClock clock;
  UpdateState state(reg, clock);
  EXPECT_TRUE(state.IncrementUpdateAttempts());
  EXPECT_EQ(state.ReadUpdateAttempts(), 1u);
  // Seeded directly to show that the increment reads the stored count rather than keeping one of
  // its own.
  reg.SetDword(RegistryView::k32, kKey, "UpdateAttempts", 6);
  EXPECT_TRUE(state.IncrementUpdateAttempts());
  EXPECT_EQ(state.ReadUpdateAttempts(), 7u);
}

TEST(UpdateStateWrites, CheckTimeAndClampedFrequency) {
  FakeRegistry reg;
  FakeClock clock;
  clock.now = kNow;
  UpdateState state(reg, clock);
  EXPECT_TRUE(state.RecordCheckTime(false));
  EXPECT_EQ(reg.ReadQword(RegistryView::k32, kKey, "LastUpdateCheck"), kNow);
  EXPECT_TRUE(state.RecordCheckTime(true));
  EXPECT_EQ(reg.ReadQword(RegistryView::k32, kKey, "LastUpdateCheck"), 0u);
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> freq[] = {
      {std::nullopt, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {0xFFFFFFFF, 3}};
  for (const auto& [in, stored] : freq) {
    EXPECT_TRUE(state.WriteCheckFrequency(in));
    EXPECT_EQ(reg.ReadDword(RegistryView::k32, kKey, "CheckFrequency"), stored);
  }
  // Once writes fail, both writers report false.
  reg.fail_writes = true;
  EXPECT_FALSE(state.RecordCheckTime(false));
  EXPECT_FALSE(state.IncrementUpdateAttempts());
}

TEST(UpdateStateWrites, ResetWritesInOrderAndStopsAtTheFirstFailure) {
  FakeRegistry reg;
  FakeClock clock;
  clock.now = kNow;
  EXPECT_TRUE(UpdateState(reg, clock).ResetUpdateState());
  EXPECT_EQ(reg.calls, (std::vector<std::string>{"write UpdateAttempts", "write LastUpdateCheck",
                                                 "write CheckFrequency"}));
  EXPECT_EQ(reg.ReadDword(RegistryView::k32, kKey, "UpdateAttempts"), 0u);
  EXPECT_EQ(reg.ReadQword(RegistryView::k32, kKey, "LastUpdateCheck"), 0u);
  EXPECT_EQ(reg.ReadDword(RegistryView::k32, kKey, "CheckFrequency"), 1u);
  // The reset's last check of 0 makes the next check due at once.
  EXPECT_TRUE(UpdateState(reg, clock).IsCheckDue());

  FakeRegistry failing;
  failing.fail_writes = true;
  EXPECT_FALSE(UpdateState(failing, clock).ResetUpdateState());
  // The first write fails, so the two later values are never attempted.
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"write UpdateAttempts"}));
}

TEST(UpdateStateDelete, RemovesValuesThenKeyInOrder) {
  FakeRegistry reg;
  FakeClock clock;
  UpdateState state(reg, clock);
  ASSERT_TRUE(state.ResetUpdateState());
  reg.calls.clear();
  EXPECT_TRUE(state.DeleteUpdateState());
  EXPECT_EQ(reg.calls,
            (std::vector<std::string>{"delete UpdateAttempts", "delete LastUpdateCheck",
                                      "delete CheckFrequency",
                                      "delete key SOFTWARE\\Tessaline\\BrivoPlayerSAU"}));
  EXPECT_FALSE(reg.KeyExists(RegistryView::k32, kKey));
}

TEST(UpdateStateDelete, WithoutUpdateAttemptsNothingIsDeleted) {
  FakeRegistry reg;
  FakeClock clock;
  reg.SetQword(RegistryView::k32, kKey, "LastUpdateCheck", 5);
  reg.SetDword(RegistryView::k32, kKey, "CheckFrequency", 2);
  EXPECT_FALSE(UpdateState(reg, clock).DeleteUpdateState());
  // The first delete fails on the absent value, and the other values are left in place.
  EXPECT_EQ(reg.calls, (std::vector<std::string>{"delete UpdateAttempts"}));
  EXPECT_TRUE(reg.Has(RegistryView::k32, kKey, "LastUpdateCheck"));
  EXPECT_TRUE(reg.Has(RegistryView::k32, kKey, "CheckFrequency"));
}

TEST(UpdateStateDelete, StopsWhenAValueCannotBeDeleted) {
  FakeRegistry reg;
  FakeClock clock;
  UpdateState state(reg, clock);
  ASSERT_TRUE(state.ResetUpdateState());
  reg.undeletable_values = {"LastUpdateCheck"};
  reg.calls.clear();
  // LastUpdateCheck cannot be removed, so neither CheckFrequency nor the key is attempted.
  EXPECT_FALSE(state.DeleteUpdateState());
  EXPECT_EQ(reg.calls, (std::vector<std::string>{"delete UpdateAttempts",
                                                 "delete LastUpdateCheck"}));
}

}  // namespace
}  // namespace brivo::update
