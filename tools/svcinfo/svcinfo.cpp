// svcinfo NAME: prints a service's registration and state as the service manager holds them
// (the Wine prefix's sc.exe cannot show the configuration).
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "shared/cli/tool_conventions.h"
#include "shared/win32/utf.h"

namespace {

constexpr char kTool[] = "svcinfo";
constexpr char kUsageLine[] = "usage: svcinfo SERVICE_NAME\n";
constexpr char kHelp[] =
    "usage: svcinfo SERVICE_NAME\n"
    "  Prints a service's registration (display name, binary path, start type, account,\n"
    "  description) and its state and last exit code as the service manager holds them.\n"
    "  --version  print the version and exit\n"
    "  -h, --help this text\n"
    "Exit status: 0 shown; 1 the service is not installed or cannot be opened (the reason is\n"
    "printed); 2 usage error.\n";

// Only three start types have names; boot start, system start and any other value print "other".
const char* StartTypeName(DWORD t) {
  switch (t) {
    case SERVICE_AUTO_START: return "automatic";
    case SERVICE_DEMAND_START: return "on demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "other";
  }
}

// Paused and pending-pause or pending-continue states print "other".
const char* StateName(DWORD s) {
  switch (s) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
    default: return "other";
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  namespace cli = brivo::cli;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = brivo::win::Narrow(argv[i]);
    if (cli::IsHelpOption(a)) {
      std::cout << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(a)) return cli::PrintVersion(std::cout, kTool);
    // A lone "-" does not count as an option; it is collected as a service name.
    if (a.size() > 1 && a[0] == '-') {
      return cli::UsageError(std::cerr, kTool, cli::UnknownOption(a), kUsageLine);
    }
    names.push_back(a);
  }
  if (names.size() != 1) {
    return cli::UsageError(std::cerr, kTool,
                           names.empty() ? "no service name given" : "one service name only",
                           kUsageLine);
  }
  std::cout.flush();
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    std::cerr << kTool << ": the service manager cannot be opened: error "
              << cli::DescribeWindowsError(::GetLastError()) << "\n";
    return 1;
  }
  // Every other argument ends the program, so exactly one argument remains here, and argv[argc -
  // 1] is the name in its original UTF-16 form. Only query rights are requested.
  SC_HANDLE service =
      ::OpenServiceW(manager, argv[argc - 1], SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    // The error is saved before any further call can overwrite it.
    const DWORD error = ::GetLastError();
    std::cerr << kTool << ": " << names[0] << ": "
              << (error == ERROR_SERVICE_DOES_NOT_EXIST ? "not installed" : "cannot be opened")
              << " (error " << cli::DescribeWindowsError(error) << ")\n";
    ::CloseServiceHandle(manager);
    return 1;
  }
  // One 16 KiB buffer serves both configuration queries. If a query needs more, it fails and its
  // lines are left out; needed is never used to retry.
  std::vector<BYTE> buffer(16384);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("service      %s\n", names[0].c_str());
    std::printf("display name %s\n", brivo::win::Narrow(config->lpDisplayName).c_str());
    std::printf("binary path  %s\n", brivo::win::Narrow(config->lpBinaryPathName).c_str());
    std::printf("start type   %s\n", StartTypeName(config->dwStartType));
    // An account name may be null; it prints as empty.
    std::printf("account      %s\n", brivo::win::Narrow(config->lpServiceStartName ? config->lpServiceStartName : L"").c_str());
  }
  // This query overwrites the buffer that config points into, so every configuration line is
  // printed before it.
  if (::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed)) {
    const auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
    std::printf("description  %s\n", brivo::win::Narrow(d->lpDescription ? d->lpDescription : L"").c_str());
  }
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service, &status)) {
    std::printf("state        %s\n", StateName(status.dwCurrentState));
    std::printf("exit code    %s\n", cli::DescribeWindowsError(status.dwWin32ExitCode).c_str());
  }
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  // Exit status is 0 once the service opens, even if every query above failed.
  return 0;
}
