#include "update/win/install_log_win.h"

#include <windows.h>

#include <climits>

#include "shared/settings/config_store.h"
#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"

namespace brivo::update::win {

void AppendLogFile::Append(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return;
  const std::wstring path = brivo::win::Widen(path_);
  if (path.empty()) return;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file.
  brivo::win::UniqueHandle file(::CreateFileW(
      path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  // Appends from two handles at once (the service and a command-line run) are not atomic on
  // every platform: under Wine one entry can land on top of another. One machine-wide mutex
  // orders the writes; if it cannot be had within a moment the entry is written anyway.
  brivo::win::UniqueHandle lock(::CreateMutexW(nullptr, FALSE, kAppendMutexName));
  const DWORD waited = lock ? ::WaitForSingleObject(lock.get(), 2000) : WAIT_FAILED;
  const bool owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  DWORD written = 0;
  ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (owned) ::ReleaseMutex(lock.get());
}

UtcTime SystemClock::UtcNow() const {
  SYSTEMTIME st{};
  ::GetSystemTime(&st);
  return UtcTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                 st.wMilliseconds};
}

FileTime SystemClock::FileTimeNow() const {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

const Clock& ProcessClock() {
  static const SystemClock clock;
  return clock;
}

std::string InstallLogPathFor(std::string_view configuration_file_path) {
  // "<folder>\Tessal\Brivo\tvs.cfg" -> "<folder>\Tessal\Brivo\BrivoInstall32.log"
  constexpr std::string_view kConfigFolder = "\\Tessal\\Brivo\\";
  const std::size_t slash = configuration_file_path.rfind('\\');
  if (slash == std::string_view::npos || slash + 1 < kConfigFolder.size()) return {};
  const std::string_view folder = configuration_file_path.substr(0, slash + 1);
  if (folder.substr(folder.size() - kConfigFolder.size()) != kConfigFolder) return {};
  std::string path(folder.substr(0, folder.size() - kConfigFolder.size() + 1));
  path += kInstallLogPath;
  return path;
}

const std::string& ProcessInstallLogPath() {
  static const std::string path = InstallLogPathFor(SASM::ConfigurationFilePath());
  return path;
}

InstallLog& ProcessLog() {
  static AppendLogFile file(ProcessInstallLogPath());
  static InstallLog log(ProcessClock(), file);
  return log;
}

void WriteLogEntry(LogLevel level, std::string_view text) { ProcessLog().Write(level, text); }

}  // namespace brivo::update::win
