#include "feedback/source/win/analytics_settings.h"

#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "shared/settings/config_store.h"
#include "shared/win32/system_library.h"
#include "shared/settings/owned_string.h"

namespace brivo::feedback {

namespace {
constexpr char kDisableAnalytics[] = "DisableAnalytics";
constexpr char kUserChoice[] = "AnalyticsUserChoice";
constexpr char kThrottle[] = "AnalyticsThrottleValue";
constexpr std::uint32_t kThrottleRange = 10000;
}  // namespace

bool ReadDisableAnalytics() { return SASM::ReadBool(SASM::ReadSetting(kDisableAnalytics)); }
bool ReadAnalyticsUserChoice() { return SASM::ReadBool(SASM::ReadSetting(kUserChoice)); }
std::int32_t ReadAnalyticsThrottleValue() { return SASM::ReadInt(SASM::ReadSetting(kThrottle)); }

// bcrypt.dll is loaded by its full path in the system folder, never found beside the program.
bool CryptoRandom(std::uint32_t& value) {
  brivo::win::SystemLibrary bcrypt;
  if (!bcrypt.Load("bcrypt.dll")) return false;
  const auto generate = bcrypt.Get<decltype(&::BCryptGenRandom)>("BCryptGenRandom");
  if (!generate) return false;
  return BCRYPT_SUCCESS(generate(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::int32_t DrawThrottleValue(const RandomSource& random) {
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

bool WriteAnalyticsSetting(AnalyticsWrite write, const RandomSource& random) {
  switch (write) {
    case AnalyticsWrite::kOptIn:
      return SASM::WriteSetting(kUserChoice, "1");
    case AnalyticsWrite::kOptOut:
      return SASM::WriteSetting(kUserChoice, "0");
    case AnalyticsWrite::kNewThrottle: {
      const std::int32_t value = DrawThrottleValue(random);
      return value != 0 && SASM::WriteSetting(kThrottle, std::to_string(value));
    }
    case AnalyticsWrite::kZeroThrottle:
      return SASM::WriteSetting(kThrottle, "0");
    case AnalyticsWrite::kEnable:
      return SASM::WriteSetting(kDisableAnalytics, "0");
  }
  return false;
}

}  // namespace brivo::feedback
