#pragma once
// Tests' side of the prefix's real service manager: one service's handles and state, bounded
// waits for a state, removal, and running a program of the build beside the test.
#include <windows.h>

#include <string>

namespace brivo::host::testing {

// The manager and one service, opened with full access for the object's life; service is null
// when the service does not exist (GetLastError then says why).
class ServiceHandle {
 public:
  explicit ServiceHandle(const wchar_t* name);
  ~ServiceHandle();
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  SC_HANDLE manager() const { return manager_; }
  SC_HANDLE service() const { return service_; }
  bool exists() const { return service_ != nullptr; }

  // The current state (SERVICE_RUNNING, ...), 0 when it cannot be queried.
  DWORD State() const;
  // Polls every 100 ms; true once the state is reached, false after timeout_ms.
  bool WaitFor(DWORD state, DWORD timeout_ms = 30000) const;
  // The registration as the manager holds it; an empty record when it cannot be queried.
  struct Config {
    DWORD start_type = 0;
    DWORD service_type = 0;
    std::wstring binary_path;
    std::wstring display_name;
    std::wstring description;
  };
  Config QueryConfig() const;
  // ControlService(SERVICE_CONTROL_STOP); false with GetLastError when refused.
  bool SendStop() const;

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// Stops the service if it runs (bounded wait) and deletes it; nothing when it does not exist.
void RemoveService(const wchar_t* name);

// True once the manager no longer knows the service (a deleted service stays listed until its
// process has let go of its last handle); polls for at most timeout_ms.
bool WaitUntilGone(const wchar_t* name, DWORD timeout_ms = 30000);

// A file beside the running test program (the build puts its programs there).
std::wstring BesideThisProgram(const std::wstring& file_name);

// Exit codes RunProgram gives for a program that could not be started or did not end in time
// (it is then terminated).
inline constexpr long kProgramNotStarted = -3;
inline constexpr long kProgramTimedOut = -2;

// Runs program with the command line's arguments (none when empty) as a console process and
// returns its exit code.
long RunProgram(const std::wstring& program, const std::wstring& arguments,
                DWORD timeout_ms = 60000);

}  // namespace brivo::host::testing
