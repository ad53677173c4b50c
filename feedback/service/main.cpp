// BrivoPlayerFeedbackService: installs itself as a Windows service and runs as that service.
#include <windows.h>

#include "shared/service_host/win/service_program.h"

namespace {

using brivo::host::ServiceInstaller;

// Registers the service, or brings an existing registration up to date. The analytics settings
// and the data clean-up that surround this come with the collection worker.
bool InstallFeedbackService(ServiceInstaller& service) {
  if (service.Exists()) {
    const bool stopped = service.Stop();
    return service.Reconfigure() && stopped;
  }
  return service.Create();
}

bool UninstallFeedbackService(ServiceInstaller& service) {
  if (!service.Exists()) return true;
  service.Stop();
  return service.Delete();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  brivo::host::ServiceProgram program;
  program.identity = &brivo::host::FeedbackServiceIdentity();
  program.install = InstallFeedbackService;
  program.uninstall = UninstallFeedbackService;
  program.start_after_install = true;
  // Until the collection worker is wired in, the service only waits for its stop control.
  program.run_work = [](HANDLE stop_event) { ::WaitForSingleObject(stop_event, INFINITE); };
  // Worker threads are never joined: the process ends as soon as the service has stopped.
  program.end_process = brivo::host::EndProcessNow;
  brivo::host::RunServiceProgram(program, argc, argv);
  return 0;  // install, uninstall and start results never reach the exit code
}
