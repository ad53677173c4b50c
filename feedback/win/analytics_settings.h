#pragma once
// The three analytics settings of tvs.cfg: read afresh at every call (administrators, the
// installers and the update service change them), and the values install and uninstall write.
#include <cstdint>
#include <functional>

namespace brivo::feedback {

// "DisableAnalytics": true switches collection off whatever the other settings say.
bool ReadDisableAnalytics();
// "AnalyticsUserChoice": the user's consent.
bool ReadAnalyticsUserChoice();
// "AnalyticsThrottleValue": this installation's sampling number (1-10000 when install set it).
std::int32_t ReadAnalyticsThrottleValue();

enum class AnalyticsWrite {
  kOptIn,         // "AnalyticsUserChoice" = "1"
  kOptOut,        // "AnalyticsUserChoice" = "0"
  kNewThrottle,   // "AnalyticsThrottleValue" = a fresh random value from 1 to 10000
  kZeroThrottle,  // "AnalyticsThrottleValue" = "0"
  kEnable,        // "DisableAnalytics" = "0"
};

// Fills `value` with 32 random bits; false when no random bits could be had.
using RandomSource = std::function<bool(std::uint32_t& value)>;
// The system's cryptographic generator.
bool CryptoRandom(std::uint32_t& value);

// A value from 1 to 10000, every one equally likely; 0 when the source fails.
std::int32_t DrawThrottleValue(const RandomSource& random = CryptoRandom);

// One load-set-save of tvs.cfg; true when the file was saved.
bool WriteAnalyticsSetting(AnalyticsWrite write, const RandomSource& random = CryptoRandom);

}  // namespace brivo::feedback
