#pragma once
// The three analytics settings of tvs.cfg as the feedback service sees them, and the values its
// install and uninstall write. Read afresh at every call: administrators, the installers and the
// update service change them while the service runs.
#include <cstdint>
#include <functional>

namespace brivo::feedback {

struct AnalyticsValues {
  bool disabled = false;       // "DisableAnalytics": off, whatever the other two say
  bool user_choice = false;    // "AnalyticsUserChoice": the user's consent
  std::int32_t throttle = 0;   // "AnalyticsThrottleValue": 1-10000 when install drew it
};

enum class AnalyticsWrite {
  kOptIn,         // "AnalyticsUserChoice" = "1"
  kOptOut,        // "AnalyticsUserChoice" = "0"
  kNewThrottle,   // "AnalyticsThrottleValue" = a fresh random value from 1 to 10000
  kZeroThrottle,  // "AnalyticsThrottleValue" = "0"
  kEnable,        // "DisableAnalytics" = "0"
};

class AnalyticsSettings {
 public:
  virtual ~AnalyticsSettings() = default;
  virtual AnalyticsValues Read() = 0;
  // One load-set-save; true when the file was saved.
  virtual bool Write(AnalyticsWrite write) = 0;
};

// Fills `value` with 32 random bits; false when no random bits could be had.
using ThrottleRandom = std::function<bool(std::uint32_t& value)>;

// A value from 1 to 10000, every one equally likely; 0 when the source fails.
std::int32_t DrawThrottleValue(const ThrottleRandom& random);

// Whether this installation collects: not disabled, consented, and its throttle value in
// 1..threshold (a negative threshold means none could be had).
enum class CollectionVerdict {
  kCollect,
  kDisabled,     // "DisableAnalytics" is true
  kNoConsent,    // "AnalyticsUserChoice" is false
  kNegativeThreshold,  // the threshold is negative
  kNoThrottle,   // "AnalyticsThrottleValue" is zero or negative
  kNotSampled,   // the throttle value is above the threshold
};
CollectionVerdict JudgeCollection(const AnalyticsValues& values, std::int32_t threshold);

}  // namespace brivo::feedback
