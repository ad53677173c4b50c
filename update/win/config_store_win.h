#pragma once
// tvs.cfg through the shared configuration store.
#include "update/core/update_settings.h"

namespace brivo::update::win {

class TvsConfigStore : public ConfigStore {
 public:
  std::string Read(std::string_view key) override;
  bool ReadBool(std::string_view key) override;
  bool Write(std::span<const Entry> entries) override;
};

}  // namespace brivo::update::win
