#include "feedback/core/connection_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brivo::feedback {
namespace {

using Slots = std::vector<std::optional<SlotTimes>>;

// Each pass of the receiver in one row: which connections are closed, for silence or for age,
// and how long the wait may last: until the nearest deadline of those that stay, and without a
// limit when none stays, so that an idle service does not wake.
TEST(PlanServe, ClosesSilentAndOldConnectionsAndWaitsUntilTheNearestDeadline) {
  constexpr std::uint64_t now = 1'000'000;
  const auto at = [](std::uint64_t accepted, std::uint64_t heard) {
    return std::optional<SlotTimes>(SlotTimes{accepted, heard});
  };
  struct Case {
    const char* what;
    Slots slots;
    std::vector<std::size_t> close;
    std::uint32_t wait_ms;
  };
  const std::vector<Case> cases = {
      {"nobody connected", {}, {}, kNoTimeLimit},
      {"every slot free", {std::nullopt, std::nullopt}, {}, kNoTimeLimit},
      {"heard from just now", {at(now - 100, now), std::nullopt}, {}, kIdleTimeoutMs},
      {"the wait ends at the idle time-out", {at(now - 1000, now - kIdleTimeoutMs + 300)}, {},
       300},
      {"idle for exactly the time-out", {std::nullopt, at(now - kIdleTimeoutMs, now - kIdleTimeoutMs)},
       {1}, kNoTimeLimit},
      {"idle for longer, the other one waited for",
       {at(now - kIdleTimeoutMs - 9, now - kIdleTimeoutMs - 5), at(now - 10, now - 10)}, {0},
       kIdleTimeoutMs - 10},
      {"a trickle ends at the lifetime",
       {at(now - kMaxLifetimeMs + 700, now - 1)}, {}, 700},
      {"open for exactly the lifetime, heard from just now",
       {at(now - kMaxLifetimeMs, now)}, {0}, kNoTimeLimit},
      {"the nearest of several deadlines",
       {at(now - 10, now - 10), at(now - kMaxLifetimeMs + 50, now), at(now - 20, now - 20)}, {},
       50},
      {"all closed at once",
       {at(now - kMaxLifetimeMs - 1, now), at(now - 5, now - kIdleTimeoutMs)}, {0, 1},
       kNoTimeLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ServePlan plan = PlanServe(c.slots, now);
    EXPECT_EQ(plan.close, c.close);
    EXPECT_EQ(plan.wait_ms, c.wait_ms);
  }
}

// A clock far beyond any deadline still gives a real time limit, never the "no limit" value.
TEST(PlanServe, ADeadlineIsNeverMistakenForNoLimit) {
  const Slots slots = {SlotTimes{UINT64_MAX - kMaxLifetimeMs, UINT64_MAX - kMaxLifetimeMs}};
  const ServePlan plan = PlanServe(slots, 0);
  EXPECT_TRUE(plan.close.empty());
  EXPECT_EQ(plan.wait_ms, kNoTimeLimit - 1);
}

// At capacity the one replaced is the one that has held its slot the longest, the first of
// equals, however lately it sent.
TEST(LongestHeldSlot, TheOneAcceptedTheLongestAgo) {
  const auto at = [](std::uint64_t accepted, std::uint64_t heard) {
    return std::optional<SlotTimes>(SlotTimes{accepted, heard});
  };
  EXPECT_EQ(LongestHeldSlot(Slots{}), std::nullopt);
  EXPECT_EQ(LongestHeldSlot(Slots{std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(LongestHeldSlot(Slots{std::nullopt, at(7, 7)}), std::optional<std::size_t>{1});
  EXPECT_EQ(LongestHeldSlot(Slots{at(9, 9), at(5, 100), std::nullopt, at(5, 6), at(6, 6)}),
            std::optional<std::size_t>{1});
  EXPECT_EQ(LongestHeldSlot(Slots{at(1, 500), at(5, 5), std::nullopt, at(5, 5)}),
            std::optional<std::size_t>{0});
}

}  // namespace
}  // namespace brivo::feedback
