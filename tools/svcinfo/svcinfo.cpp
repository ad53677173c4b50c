// svcinfo NAME: prints a service's registration and state as the service manager holds them
// (the Wine prefix's sc.exe cannot show the configuration). Exit code 2 when it is not installed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/win32/utf.h"

namespace {

const char* StartTypeName(DWORD t) {
  switch (t) {
    case SERVICE_AUTO_START: return "automatic";
    case SERVICE_DEMAND_START: return "on demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "other";
  }
}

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
  if (argc != 2) {
    std::fprintf(stderr, "usage: svcinfo SERVICE_NAME\n");
    return 1;
  }
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager ? ::OpenServiceW(manager, argv[1], SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS)
              : nullptr;
  if (service == nullptr) {
    std::printf("%s: not installed (error %lu)\n", brivo::win::Narrow(argv[1]).c_str(),
                ::GetLastError());
    if (manager) ::CloseServiceHandle(manager);
    return 2;
  }
  std::vector<BYTE> buffer(16384);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("service      %s\n", brivo::win::Narrow(argv[1]).c_str());
    std::printf("display name %s\n", brivo::win::Narrow(config->lpDisplayName).c_str());
    std::printf("binary path  %s\n", brivo::win::Narrow(config->lpBinaryPathName).c_str());
    std::printf("start type   %s\n", StartTypeName(config->dwStartType));
    std::printf("account      %s\n", brivo::win::Narrow(config->lpServiceStartName ? config->lpServiceStartName : L"").c_str());
  }
  if (::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed)) {
    const auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
    std::printf("description  %s\n", brivo::win::Narrow(d->lpDescription ? d->lpDescription : L"").c_str());
  }
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service, &status)) {
    std::printf("state        %s\n", StateName(status.dwCurrentState));
  }
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return 0;
}
