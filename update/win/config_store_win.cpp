/*
 * Reads and writes tvs.cfg through a SettingsFile, over the injected storage or, when none was
 * given, the Windows file system. Load copies the parsed entries into a snapshot, so every later
 * lookup on it uses that one read; Read and ReadBool each load the file anew.
 */
#include "update/win/config_store_win.h"

#include <utility>
#include <vector>

#include "shared/settings/config_store.h"
#include "shared/settings/owned_string.h"
#include "shared/settings/win/windows_settings_storage.h"

namespace brivo::update::win {
namespace {

class LoadedFile : public ConfigSnapshot {
 public:
  explicit LoadedFile(std::vector<SASM::SettingsEntry> entries) : entries_(std::move(entries)) {}
  // Linear search that returns the first matching key; a missing key reads as an empty string.
  std::string Read(std::string_view key) const override {
    for (const auto& e : entries_) {
      if (e.key == key) return e.value;
    }
    return {};
  }
  bool ReadBool(std::string_view key) const override { return SASM::ReadBool(Read(key)); }

 private:
  std::vector<SASM::SettingsEntry> entries_;  // keys unique, as parsed
};

}  // namespace

std::unique_ptr<ConfigSnapshot> TvsConfigStore::Load() {
  SASM::win::WindowsSettingsStorage windows;
  SASM::SettingsFile file(SASM::ConfigurationFilePath(),
                          storage_ != nullptr ? *storage_ : windows);
  return std::make_unique<LoadedFile>(file.entries());
}

std::string TvsConfigStore::Read(std::string_view key) { return Load()->Read(key); }

bool TvsConfigStore::ReadBool(std::string_view key) {
  return SASM::ReadBool(Read(key));
}

// Keys are set in order, and the first failed Set returns false before Save, so nothing is written
// then.
bool TvsConfigStore::Write(std::span<const Entry> entries) {
  SASM::win::WindowsSettingsStorage windows;
  SASM::SettingsFile file(SASM::ConfigurationFilePath(),
                          storage_ != nullptr ? *storage_ : windows);
  for (const auto& [key, value] : entries) {
    if (!file.Set(key, value)) return false;
  }
  return file.Save();
}

}  // namespace brivo::update::win
