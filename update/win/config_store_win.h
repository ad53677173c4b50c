#pragma once
// tvs.cfg through the shared configuration store.
#include "shared/settings/settings_file.h"
#include "update/core/update_settings.h"

namespace brivo::update::win {

class TvsConfigStore : public ConfigStore {
 public:
  TvsConfigStore() = default;
  // The same file through other storage (tests: storage whose content changes between reads).
  explicit TvsConfigStore(SASM::SettingsStorage& storage) : storage_(&storage) {}

  std::unique_ptr<ConfigSnapshot> Load() override;
  std::string Read(std::string_view key) override;
  bool ReadBool(std::string_view key) override;
  bool Write(std::span<const Entry> entries) override;

 private:
  SASM::SettingsStorage* storage_ = nullptr;  // null: the Windows file system
};

}  // namespace brivo::update::win
