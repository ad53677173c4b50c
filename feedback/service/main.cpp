// BrivoPlayerFeedbackService: installs itself as a Windows service and runs as that service.
#include <windows.h>

#include "shared/win32/system_library.h"

#include "feedback/source/win/feedback_lifecycle.h"
#include "shared/service_host/win/service_program.h"

namespace {

using brivo::feedback::LifecycleEnvironment;
using brivo::host::ServiceInstaller;

LifecycleEnvironment& Lifecycle() {
  static LifecycleEnvironment environment;
  return environment;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  brivo::win::SearchSystemFolderOnly();
  brivo::host::ServiceProgram program;
  program.identity = &brivo::host::FeedbackServiceIdentity();
  program.install = [](ServiceInstaller& service) {
    return brivo::feedback::InstallFeedbackService(service, Lifecycle());
  };
  program.uninstall = [](ServiceInstaller& service) {
    return brivo::feedback::UninstallFeedbackService(service, Lifecycle());
  };
  program.start_after_install = true;
  program.run_work = [](HANDLE stop_event) {
    static brivo::feedback::ServiceWorkerEnvironment worker;
    brivo::feedback::RunFeedbackWork(stop_event, Lifecycle(), worker);
  };
  // The collection threads are never joined: the process ends as soon as the service stopped.
  program.end_process = brivo::host::EndProcessNow;
  brivo::host::RunServiceProgram(program, argc, argv);
  return 0;  // install, uninstall and start results never reach the exit code
}
