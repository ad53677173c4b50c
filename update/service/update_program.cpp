/*
 * Builds the update service's host program: it fills a ServiceProgram with this service's
 * identity, step log and callbacks, then hands it to RunServiceProgram. Install, uninstall and
 * other switches each build a fresh Commands, which ties the task, update state, configuration and
 * log together for that one call. The preparation, the dispatcher release and the service work all
 * go through one UpdateWork that the callbacks share by reference.
 */
#include "update/service/update_program.h"

#include <windows.h>

#include "shared/service_host/win/installer_service_control.h"
#include "shared/service_host/win/service_program.h"
#include "update/win/install_log_win.h"
#include "update/win/stop_event_win.h"
#include "update/win/task_scheduler_win.h"
#include "update/win/update_process.h"

namespace brivo::update::win {
namespace {

using brivo::host::InstallerServiceControl;
using brivo::host::ServiceInstaller;

// The task runs the program at the image path the host resolved.
class ProgramTask : public UpdaterTask {
 public:
  explicit ProgramTask(const std::wstring& image_path) : image_path_(image_path) {}
  bool CreateOrUpdate() override { return CreateOrUpdateUpdaterTask(image_path_); }
  bool Delete() override { return DeleteUpdaterTask(); }

 private:
  // A reference, so the string passed in must outlive this task.
  const std::wstring& image_path_;
};

// The commands with everything they act on, for one call.
struct Commands {
  // task and state are declared before commands, so both are built first and commands receives
  // finished objects.
  explicit Commands(ServiceInstaller& installer)
      : task(installer.image_path()),
        state(ProcessUpdateState()),
        commands(task, state, ProcessConfig(), ProcessLog()) {}
  ProgramTask task;
  UpdateState state;
  UpdateCommands commands;
};

}  // namespace

int RunUpdateServiceProgram(int argc, wchar_t** argv, UpdateWork::Check check) {
  UpdateStepLog step_log(ProcessLog());
  UpdateWork work(ProcessLog(), {ReadProcessMachineFacts, LoadProcessSettings,
                                 [] { return static_cast<std::uint32_t>(::GetLastError()); },
                                 std::move(check)});

  brivo::host::ServiceProgram program;
  program.identity = &brivo::host::UpdateServiceIdentity();
  program.step_log = &step_log;
  // The host is told not to start the service after installing it.
  program.start_after_install = false;
  program.install = [](ServiceInstaller& installer) {
    Commands c(installer);
    InstallerServiceControl service(installer);
    return c.commands.Install(service);
  };
  program.uninstall = [](ServiceInstaller& installer) {
    Commands c(installer);
    InstallerServiceControl service(installer);
    return c.commands.Uninstall(service);
  };
  program.other_argument = [](ServiceInstaller& installer, const wchar_t* argument) {
    Commands c(installer);
    return c.commands.RunSwitch(argument);
  };
  // The preparation and release bracket the dispatcher, and run_work uses the same work object. So
  // work must outlive RunServiceProgram, which holds here because work is a local of this
  // function.
  program.before_dispatch = [&work] {
    return work.Prepare(ServiceInstaller::Current()->image_path());
  };
  program.after_dispatch = [&work] { work.Release(); };
  program.run_work = [&work](HANDLE stop_event) {
    const StopEventSignal stop(stop_event);
    work.Run(stop);
  };
  return brivo::host::RunServiceProgram(program, argc, argv);
}

}  // namespace brivo::update::win
