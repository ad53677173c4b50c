// Any byte string loads without crashing or leaking, and whatever was read survives a save and
// a reload unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/settings/memory_settings_storage.h"
#include "shared/settings/owned_string.h"
#include "shared/settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SASM::MemorySettingsStorage storage;
  const std::string path = "tvs.cfg";
  storage.files[path] = std::string(reinterpret_cast<const char*>(data), size);
  SASM::SettingsFile file(path, storage);
  for (const SASM::SettingsEntry& e : file.entries()) {
    (void)SASM::ReadBool(e.value);
    (void)SASM::ReadInt(e.value);
  }
  if (file.Save()) {
    SASM::SettingsFile reloaded(path, storage);
    if (reloaded.entries() != file.entries()) __builtin_trap();
  }
  return 0;
}
