#include "feedback/core/analytics_settings.h"

namespace brivo::feedback {

namespace {
constexpr std::uint32_t kThrottleRange = 10000;
}  // namespace

std::int32_t DrawThrottleValue(const ThrottleRandom& random) {
  // Values at or above the largest multiple of the range would favour the low remainders.
  constexpr std::uint32_t kLimit = 0xFFFFFFFFu - (0xFFFFFFFFu % kThrottleRange + 1) % kThrottleRange;
  // Each draw is refused with a chance below 1 in 400 000: a few tries always suffice unless
  // the source is broken.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::uint32_t bits = 0;
    if (!random(bits)) return 0;
    if (bits <= kLimit) return static_cast<std::int32_t>(bits % kThrottleRange + 1);
  }
  return 0;
}

CollectionVerdict JudgeCollection(const AnalyticsValues& values, std::int32_t threshold) {
  if (values.disabled) return CollectionVerdict::kDisabled;
  if (!values.user_choice) return CollectionVerdict::kNoConsent;
  if (threshold < 0) return CollectionVerdict::kNegativeThreshold;
  if (values.throttle <= 0) return CollectionVerdict::kNoThrottle;
  if (values.throttle > threshold) return CollectionVerdict::kNotSampled;  // equal values take part
  return CollectionVerdict::kCollect;
}

}  // namespace brivo::feedback
