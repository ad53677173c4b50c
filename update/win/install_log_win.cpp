#include "update/win/install_log_win.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <climits>
#include <vector>

#include "shared/settings/config_store.h"
#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"
#include "update/core/event_codes.h"

namespace brivo::update::win {

std::uint32_t ObjectOwnerApi::Owner(HANDLE object, std::vector<unsigned char>& sid) {
  sid.clear();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &descriptor);
  if (error == ERROR_SUCCESS && owner != nullptr && ::IsValidSid(owner)) {
    const auto* bytes = static_cast<const unsigned char*>(owner);
    sid.assign(bytes, bytes + ::GetLengthSid(owner));
  }
  if (descriptor) ::LocalFree(descriptor);
  return error;
}

namespace {

// Only SYSTEM and Administrators can have made the mutex with its restricted descriptor.
bool IsSystemOrAdministrators(const std::vector<unsigned char>& sid) {
  if (sid.size() < sizeof(SID)) return false;
  const PSID owner = const_cast<unsigned char*>(sid.data());
  if (!::IsValidSid(owner) || ::GetLengthSid(owner) != sid.size()) return false;
  return ::IsWellKnownSid(owner, WinLocalSystemSid) ||
         ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

}  // namespace

brivo::win::UniqueHandle OpenAppendMutex(unsigned long& error) {
  static ObjectOwnerApi owners;
  return OpenAppendMutex(AppendLogFile::kAppendMutexName, owners, error);
}

brivo::win::UniqueHandle OpenAppendMutex(const wchar_t* name, ObjectOwnerApi& owners,
                                         unsigned long& error) {
  const wchar_t* const sddl = AppendLogFile::kAppendMutexSddl;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    error = ::GetLastError();
    return {};
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  brivo::win::UniqueHandle mutex(::CreateMutexW(&attributes, FALSE, name));
  error = ::GetLastError();
  ::LocalFree(descriptor);
  if (!mutex) return {};
  if (error != ERROR_ALREADY_EXISTS) return mutex;
  std::vector<unsigned char> owner;
  error = owners.Owner(mutex.get(), owner);
  const bool trusted = error == ERROR_SUCCESS && IsSystemOrAdministrators(owner);
  if (trusted) return mutex;
  if (error == ERROR_SUCCESS) error = ERROR_INVALID_OWNER;
  return {};
}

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
  // orders the writes; if it cannot be had within a moment the entry is written anyway. One
  // made by someone else is never waited for, this time or later in the run.
  brivo::win::UniqueHandle lock;
  if (!lock_refused_) {
    DWORD error = 0;
    lock = OpenAppendMutex(error);
    if (!lock && !lock_refused_.exchange(true) && refused_) {
      // Written first, as its own entry: Append runs again for it, now without the lock.
      refused_(error);
    }
  }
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
  static AppendLogFile file(ProcessInstallLogPath(), [](std::uint32_t error) {
    ProcessLog().Write(LogLevel::kWarning, EventText(kInstallLogLockUnavailable, error));
  });
  static InstallLog log(ProcessClock(), file);
  return log;
}

void WriteLogEntry(LogLevel level, const LogText& text) { ProcessLog().Write(level, text); }

}  // namespace brivo::update::win
