#include "update/win/config_store_win.h"

#include "shared/settings/config_store.h"
#include "shared/settings/owned_string.h"
#include "shared/settings/settings_file.h"
#include "shared/settings/win/windows_settings_storage.h"

namespace brivo::update::win {

std::string TvsConfigStore::Read(std::string_view key) { return SASM::ReadSetting(key); }

bool TvsConfigStore::ReadBool(std::string_view key) {
  return SASM::ReadBool(SASM::ReadSetting(key));
}

bool TvsConfigStore::Write(std::span<const Entry> entries) {
  SASM::win::WindowsSettingsStorage storage;
  SASM::SettingsFile file(SASM::ConfigurationFilePath(), storage);
  for (const auto& [key, value] : entries) {
    if (!file.Set(key, value)) return false;
  }
  return file.Save();
}

}  // namespace brivo::update::win
