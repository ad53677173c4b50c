#include "shared/settings/config_store.h"

#include <cwchar>
#include <mutex>

#include "shared/settings/settings_file.h"
#include "shared/settings/win/config_path.h"
#include "shared/settings/win/windows_settings_storage.h"
#include "shared/win32/utf.h"

namespace SASM {

namespace win {

std::string BuildConfigurationFilePath(FileSystemApi& api) {
  static constexpr wchar_t kTail[] = L"\\Tessal\\Brivo\\tvs.cfg";
  wchar_t buffer[MAX_PATH] = {};
  // Both calls return the length without the NUL on success, or the size needed (larger than
  // the buffer) when it is too small; 0 on failure.
  UINT length = api.SystemWow64Folder(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    buffer[0] = L'\0';
    length = api.SystemFolder(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
  }
  std::wstring path(buffer, length);
  path += kTail;
  if (path.size() >= MAX_PATH) return {};
  return brivo::win::Narrow(path);
}

}  // namespace win

const std::string& ConfigurationFilePath() {
  static std::mutex mutex;
  static std::string path;
  std::lock_guard<std::mutex> lock(mutex);
  // Kept once known; an empty result is retried on the next call.
  if (path.empty()) path = win::BuildConfigurationFilePath(win::RealFileSystemApi());
  return path;
}

std::string ReadSetting(std::string_view key) {
  win::WindowsSettingsStorage storage;
  SettingsFile file(ConfigurationFilePath(), storage);
  return file.Get(key);
}

bool WriteSetting(std::string_view key, std::string_view value) {
  win::WindowsSettingsStorage storage;
  SettingsFile file(ConfigurationFilePath(), storage);
  return file.Set(key, value) && file.Save();
}

}  // namespace SASM
