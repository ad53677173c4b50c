/*
 * Checks JudgeCollection against a table of settings and thresholds, one row per gate, so the
 * order in which the gates are tried is fixed by the rows. It also checks DrawThrottleValue with a
 * scripted source of 32-bit patterns, which the lambda hands out one per call until the script
 * runs out.
 */
#include "feedback/core/analytics_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace brivo::feedback {
namespace {

// The one collection rule, as the worker applies it at the start and the sender at every
// re-check.
TEST(JudgeCollection, EveryGateInOrder) {
  // Each row holds the settings (disabled, user choice, throttle), a fetched threshold and the
  // expected verdict; e.g. throttle 500 against threshold 499 is not sampled, while 500 against
  // 500 collects.
  const struct {
    const char* what;
    AnalyticsValues values;
    std::int32_t threshold;
    CollectionVerdict verdict;
  } rows[] = {
      {"disabled wins over everything", {true, true, 1}, 500, CollectionVerdict::kDisabled},
      {"no consent", {false, false, 1}, 500, CollectionVerdict::kNoConsent},
      {"no consent before no threshold", {false, false, 1}, -1, CollectionVerdict::kNoConsent},
      {"negative threshold", {false, true, 1}, -1, CollectionVerdict::kNegativeThreshold},
      {"zero throttle", {false, true, 0}, 500, CollectionVerdict::kNoThrottle},
      {"negative throttle", {false, true, -3}, 500, CollectionVerdict::kNoThrottle},
      {"throttle above", {false, true, 500}, 499, CollectionVerdict::kNotSampled},
      {"zero threshold", {false, true, 1}, 0, CollectionVerdict::kNotSampled},
      {"equal takes part", {false, true, 500}, 500, CollectionVerdict::kCollect},
      {"below takes part", {false, true, 1}, 10000, CollectionVerdict::kCollect},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(JudgeCollection(row.values, row.threshold), row.verdict) << row.what;
  }
}

TEST(DrawThrottleValue, MapsEveryBitPatternIntoOneToTenThousandUniformly) {
  const struct {
    std::vector<std::uint32_t> draws;
    std::int32_t value;
  } rows[] = {
      {{0}, 1},
      {{9999}, 10000},
      {{10000}, 1},
      {{4294959999u}, 10000},          // the last accepted pattern
      {{4294960000u, 7}, 8},           // the top of the range is drawn again
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 2}, 3},
  };
  for (const auto& row : rows) {
    std::size_t next = 0;
    // The rows expect pattern % 10000 + 1, with patterns from 4294960000 (429496 × 10000) upward
    // refused and drawn again, so every value from 1 to 10000 has the same number of accepted
    // patterns.
    const std::int32_t value = DrawThrottleValue([&](std::uint32_t& v) {
      if (next == row.draws.size()) return false;
      v = row.draws[next++];
      return true;
    });
    EXPECT_EQ(value, row.value) << row.draws[0];
    // Every scripted pattern must have been used, and none may be left over.
    EXPECT_EQ(next, row.draws.size());
  }
  EXPECT_EQ(DrawThrottleValue([](std::uint32_t&) { return false; }), 0);
  // A source stuck on refused patterns gives up.
  EXPECT_EQ(DrawThrottleValue([](std::uint32_t& v) { return v = 0xFFFFFFFFu, true; }), 0);
}

}  // namespace
}  // namespace brivo::feedback
