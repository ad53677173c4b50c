// BrivoPlayerUpdateService: installs itself as a Windows service and runs one update check as
// that service.
#include <windows.h>

#include "shared/service_host/win/service_program.h"

namespace {

using brivo::host::ServiceInstaller;

// Registers the service, or reconfigures an existing one once it has been stopped. The update
// state reset and the scheduled task that follow come with the update check.
bool InstallUpdateService(ServiceInstaller& service) {
  if (service.Exists()) return service.Stop() && service.Reconfigure();
  return service.Create();
}

bool UninstallUpdateService(ServiceInstaller& service) {
  if (!service.Exists()) return true;
  service.Stop();
  return service.Delete();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  brivo::host::ServiceProgram program;
  program.identity = &brivo::host::UpdateServiceIdentity();
  program.install = InstallUpdateService;
  program.uninstall = UninstallUpdateService;
  program.start_after_install = false;
  // The update check is not wired in yet: a started service reports running and stops again.
  program.run_work = [](HANDLE) {};
  return brivo::host::RunServiceProgram(program, argc, argv);
}
