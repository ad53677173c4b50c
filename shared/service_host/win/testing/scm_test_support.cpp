/*
 * Helpers for integration tests that work with the machine's real service manager directly,
 * outside the host under test. They open a service by name, read its state and configuration, stop
 * and delete it, wait until it is gone, and run a program from beside the test executable with a
 * time limit. ServiceHandle holds a manager handle and a service handle for its whole lifetime,
 * and RemoveService and WaitUntilGone are built on it. The waiting helpers check every 100 ms
 * against a GetTickCount64 deadline.
 */
#include "shared/service_host/win/testing/scm_test_support.h"

#include <vector>

namespace brivo::host::testing {

// Opens both handles with full access. If either the manager or the service cannot be opened,
// service_ stays null and the other members return their failure results.
ServiceHandle::ServiceHandle(const wchar_t* name)
    : manager_(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
  if (manager_ != nullptr) service_ = ::OpenServiceW(manager_, name, SERVICE_ALL_ACCESS);
}

// The service handle is closed before the manager handle it was opened from.
ServiceHandle::~ServiceHandle() {
  if (service_ != nullptr) ::CloseServiceHandle(service_);
  if (manager_ != nullptr) ::CloseServiceHandle(manager_);
}

// Returns 0 when the service is missing or the query fails; no real service state has that value.
DWORD ServiceHandle::State() const {
  SERVICE_STATUS status{};
  return service_ != nullptr && ::QueryServiceStatus(service_, &status) ? status.dwCurrentState
                                                                        : 0;
}

// The state is checked once before the deadline is tested, so even a zero timeout makes one query.
bool ServiceHandle::WaitFor(DWORD state, DWORD timeout_ms) const {
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  for (;;) {
    if (State() == state) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(100);
  }
}

ServiceHandle::Config ServiceHandle::QueryConfig() const {
  Config out;
  if (service_ == nullptr) return out;
  // Both queries use a fixed 8 KiB buffer. If a call fails, for instance because the buffer is too
  // small, the fields it would fill keep their defaults.
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service_, config, static_cast<DWORD>(buffer.size()), &needed)) {
    return out;
  }
  out.start_type = config->dwStartType;
  out.service_type = config->dwServiceType;
  if (config->lpBinaryPathName != nullptr) out.binary_path = config->lpBinaryPathName;
  if (config->lpDisplayName != nullptr) out.display_name = config->lpDisplayName;
  std::vector<BYTE> described(8192);
  if (::QueryServiceConfig2W(service_, SERVICE_CONFIG_DESCRIPTION, described.data(),
                             static_cast<DWORD>(described.size()), &needed)) {
    const auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data());
    if (d->lpDescription != nullptr) out.description = d->lpDescription;
  }
  return out;
}

// True only when the manager accepted the stop control.
bool ServiceHandle::SendStop() const {
  SERVICE_STATUS status{};
  return service_ != nullptr && ::ControlService(service_, SERVICE_CONTROL_STOP, &status);
}

void RemoveService(const wchar_t* name) {
  ServiceHandle s(name);
  if (!s.exists()) return;
  // Waits for the stopped state only when the stop was accepted; DeleteService is attempted either
  // way.
  if (s.SendStop()) s.WaitFor(SERVICE_STOPPED);
  ::DeleteService(s.service());
}

bool WaitUntilGone(const wchar_t* name, DWORD timeout_ms) {
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  for (;;) {
    // Each check opens and closes its own temporary handle, so this helper holds no handle open
    // while it waits for the service to disappear.
    if (!ServiceHandle(name).exists()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(100);
  }
}

std::wstring BesideThisProgram(const std::wstring& file_name) {
  std::vector<wchar_t> self(MAX_PATH);
  for (;;) {
    // A result equal to the buffer size means the path was cut short, so the buffer doubles, 260
    // to 520 to 1040 and so on, until the path fits.
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return file_name;
    if (n < self.size()) {
      std::wstring dir(self.data(), n);
      // Keeps the trailing backslash. If there is no backslash at all, npos plus one wraps to 0
      // and only the file name remains.
      dir.resize(dir.find_last_of(L'\\') + 1);
      return dir + file_name;
    }
    self.resize(self.size() * 2);
  }
}

long RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeout_ms) {
  // Quotes the program path so a path containing spaces stays one token.
  std::wstring command = L"\"" + program + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, which is why it is given the writable buffer
  // from command.data().
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
    return kProgramNotStarted;
  }
  long code = kProgramTimedOut;
  // On timeout the child is terminated and given up to 10 s to exit, and the result is
  // kProgramTimedOut rather than the termination code.
  if (::WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    ::GetExitCodeProcess(pi.hProcess, &exit_code);
    code = static_cast<long>(exit_code);
  } else {
    ::TerminateProcess(pi.hProcess, 99);
    ::WaitForSingleObject(pi.hProcess, 10000);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code;
}

}  // namespace brivo::host::testing
