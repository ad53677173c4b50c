/*
 * Maps each analytics write to its tvs.cfg key and value, reads the three settings through the
 * SASM helpers, and gets random throttle values from the system's generator.
 */
#include "feedback/win/analytics_settings.h"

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
}  // namespace

// Both consent writes share one key, and so do both throttle writes.
const char* AnalyticsSettingKey(AnalyticsWrite write) {
  switch (write) {
    case AnalyticsWrite::kOptIn:
    case AnalyticsWrite::kOptOut: return kUserChoice;
    case AnalyticsWrite::kNewThrottle:
    case AnalyticsWrite::kZeroThrottle: return kThrottle;
    case AnalyticsWrite::kEnable: return kDisableAnalytics;
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// bcrypt.dll is loaded by its full path in the system folder, never found beside the program.
bool CryptoRandom(std::uint32_t& value) {
  brivo::win::SystemLibrary bcrypt;
  // A failed load or lookup reports that no random value was produced.
  if (!bcrypt.Load("bcrypt.dll")) return false;
  const auto generate = bcrypt.Get<decltype(&::BCryptGenRandom)>("BCryptGenRandom");
  if (!generate) return false;
  // The caller must check the result before using value.
  return BCRYPT_SUCCESS(generate(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// Reads the file on every call; nothing is cached between calls.
AnalyticsValues TvsAnalyticsSettings::Read() {
  AnalyticsValues values;
  values.disabled = SASM::ReadBool(SASM::ReadSetting(kDisableAnalytics));
  values.user_choice = SASM::ReadBool(SASM::ReadSetting(kUserChoice));
  values.throttle = SASM::ReadInt(SASM::ReadSetting(kThrottle));
  return values;
}

bool TvsAnalyticsSettings::Write(AnalyticsWrite write) {
  switch (write) {
    case AnalyticsWrite::kOptIn:
      return SASM::WriteSetting(kUserChoice, "1");
    case AnalyticsWrite::kOptOut:
      return SASM::WriteSetting(kUserChoice, "0");
    case AnalyticsWrite::kNewThrottle: {
      const std::int32_t value = DrawThrottleValue(random_);
      // A drawn value of zero counts as failure, and nothing is written.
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
