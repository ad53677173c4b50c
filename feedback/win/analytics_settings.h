#pragma once
// The three analytics settings in tvs.cfg, read afresh at every call.
#include "feedback/core/analytics_settings.h"

namespace brivo::feedback {

// The system's cryptographic generator.
bool CryptoRandom(std::uint32_t& value);

// The key of tvs.cfg that `write` sets.
const char* AnalyticsSettingKey(AnalyticsWrite write);

class TvsAnalyticsSettings : public AnalyticsSettings {
 public:
  explicit TvsAnalyticsSettings(ThrottleRandom random = CryptoRandom)
      : random_(std::move(random)) {}
  AnalyticsValues Read() override;
  bool Write(AnalyticsWrite write) override;

 private:
  ThrottleRandom random_;
};

}  // namespace brivo::feedback
