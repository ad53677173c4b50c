#include "feedback/core/connection_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brivo::feedback {
namespace {

using Heard = std::vector<std::optional<std::uint64_t>>;

// Each pass of the receiver in one row: which connections are closed for silence, whether a
// newcomer may be accepted, and how long the wait may last. Three clients fill the table here.
TEST(PlanServe, ClosesSilentConnectionsAndKeepsNewcomersOutOnlyUntilOneMayBeReplaced) {
  constexpr std::uint64_t now = 1'000'000;
  constexpr std::size_t kFull = 3;
  struct Case {
    const char* what;
    Heard heard;
    std::vector<std::size_t> close;
    bool watch_listener;
    std::uint32_t wait_ms;
  };
  const std::vector<Case> cases = {
      {"nobody connected", {std::nullopt, std::nullopt}, {}, true, kMaxWaitMs},
      {"heard from lately", {now - 100, std::nullopt}, {}, true, kMaxWaitMs},
      {"the wait ends at the idle time-out", {now - kIdleTimeoutMs + 300}, {}, true, 300},
      {"idle for exactly the time-out", {std::nullopt, now - kIdleTimeoutMs}, {1}, true,
       kMaxWaitMs},
      {"idle for longer", {now - kIdleTimeoutMs - 5, now - 10}, {0}, true, kMaxWaitMs},
      {"full, the quietest not yet replaceable",
       {now - 100, now - kReplaceQuietMs + 400, now - 200}, {}, false, 400},
      {"full, the quietest quiet just long enough",
       {now - 100, now - kReplaceQuietMs, now - 200}, {}, true, kMaxWaitMs},
      {"full, the quietest long replaceable",
       {now - 100, now - kIdleTimeoutMs + 5'000, now - 200}, {}, true, kMaxWaitMs},
      {"full until a silent one is closed",
       {now - 100, now - kIdleTimeoutMs, now - 200}, {1}, true, kMaxWaitMs},
      {"below the limit, however recent",
       {now - 1, std::nullopt, now - 2}, {}, true, kMaxWaitMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ServePlan plan = PlanServe(c.heard, now, kFull);
    EXPECT_EQ(plan.close, c.close);
    EXPECT_EQ(plan.watch_listener, c.watch_listener);
    EXPECT_EQ(plan.wait_ms, c.wait_ms);
    EXPECT_LE(plan.wait_ms, kMaxWaitMs);
  }
}

// The one replaced at capacity is the one heard from the longest ago, the first of equals.
TEST(QuietestSlot, TheOneHeardFromTheLongestAgo) {
  EXPECT_EQ(QuietestSlot(Heard{}), std::nullopt);
  EXPECT_EQ(QuietestSlot(Heard{std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(QuietestSlot(Heard{std::nullopt, 7}), std::optional<std::size_t>{1});
  EXPECT_EQ(QuietestSlot(Heard{9, 5, std::nullopt, 5, 6}), std::optional<std::size_t>{1});
  EXPECT_EQ(QuietestSlot(Heard{1, 5, std::nullopt, 5}), std::optional<std::size_t>{0});
}

}  // namespace
}  // namespace brivo::feedback
