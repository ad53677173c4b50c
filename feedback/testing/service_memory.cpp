// Prints a running service's process memory as the system reports it, one "name value" line
// each (bytes): the service's process is found through the service manager.
// Usage: feedback_service_memory SERVICE_NAME. Exit 1 when the service has no process or its
// figures cannot be read.
#include <windows.h>
#include <psapi.h>

#include <cstdio>

// Returns 2 on bad usage, 1 when the service's process or its counters cannot be reached, and 0
// after printing them.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: feedback_service_memory SERVICE_NAME\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    std::fprintf(stderr, "OpenSCManagerW: %lu\n", GetLastError());
    return 1;
  }
  // A failed open leaves service null, which skips the query below and falls into the no-process
  // report.
  SC_HANDLE service = OpenServiceW(manager, argv[1], SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const BOOL queried =
      service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  // Read before the handles are closed, since the close calls can overwrite the last error.
  const DWORD error = GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // A service that is not running reports process id 0, so even a successful query can end here,
  // with its state printed.
  if (!queried || status.dwProcessId == 0) {
    std::fprintf(stderr, "no process for the service (state %lu, error %lu)\n",
                 status.dwCurrentState, error);
    return 1;
  }
  HANDLE process =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, status.dwProcessId);
  if (!process) {
    std::fprintf(stderr, "OpenProcess(%lu): %lu\n", status.dwProcessId, GetLastError());
    return 1;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  const BOOL got = GetProcessMemoryInfo(process, &counters, sizeof counters);
  // Saved before CloseHandle, for the same reason as error above.
  const DWORD info_error = GetLastError();
  CloseHandle(process);
  if (!got) {
    std::fprintf(stderr, "GetProcessMemoryInfo: %lu\n", info_error);
    return 1;
  }
  std::printf("pid %lu\n", status.dwProcessId);
  std::printf("state %lu\n", status.dwCurrentState);
  // The SIZE_T counters are cast so that %llu matches on both 32-bit and 64-bit builds.
  std::printf("PeakWorkingSetSize %llu\n",
              static_cast<unsigned long long>(counters.PeakWorkingSetSize));
  std::printf("WorkingSetSize %llu\n", static_cast<unsigned long long>(counters.WorkingSetSize));
  std::printf("PeakPagefileUsage %llu\n",
              static_cast<unsigned long long>(counters.PeakPagefileUsage));
  std::printf("PagefileUsage %llu\n", static_cast<unsigned long long>(counters.PagefileUsage));
  return 0;
}
