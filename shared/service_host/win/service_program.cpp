#include "shared/service_host/win/service_program.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "shared/service_host/command_line.h"

namespace brivo::host {
namespace {

[[noreturn]] void ExitOnOutOfMemory() { ::ExitProcess(1); }

}  // namespace

void EndProcessNow(int exit_code) {
  // The dispatcher can return while the manager's reply to the last control (the stop) is
  // still being written by another thread; ended at once, the process would break the pipe and
  // the stopping side would see ControlService fail (ERROR_BROKEN_PIPE) although the service
  // stopped. A short pause lets that reply go out; the service has already reported
  // SERVICE_STOPPED.
  ::Sleep(kControlReplyGraceMs);
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(exit_code));
}

std::wstring ImagePath() {
  // The module's own path rather than argv[0]: a name typed at a prompt and found through PATH
  // would otherwise resolve against the current folder and register a binary that isn't there.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

int RunServiceProgram(const ServiceProgram& program, int argc, wchar_t** argv, ServiceApi& api) {
  const ServiceIdentity& identity = *program.identity;
  if (identity.exit_on_out_of_memory) std::set_new_handler(&ExitOnOutOfMemory);

  NullStepLog null_log;
  IHostStepLog& log = program.step_log != nullptr ? *program.step_log : null_log;
  const wchar_t* argument = argc > 1 ? argv[1] : nullptr;

  // Without a new-handler (the update service) allocation failures throw: a service object
  // that cannot be made ends the program with -1.
  std::optional<ServiceInstaller> maybe_installer;
  try {
    std::wstring image_path = program.image_path ? program.image_path() : ImagePath();
    log.OnEntry(image_path, argument != nullptr ? std::optional<std::wstring_view>(argument)
                                                : std::nullopt);
    maybe_installer.emplace(identity, std::move(image_path), api, log);
  } catch (const std::bad_alloc&) {
    log.OnStep(HostStep::kServiceObjectFailed, ::GetLastError());
    return kOutOfMemoryExitCode;
  }
  ServiceInstaller& installer = *maybe_installer;
  ServiceInstaller::SetCurrent(&installer);

  int exit_code = 0;
  switch (ClassifyArgument(argument)) {
    case HostCommand::kRunService: {
      if (program.before_dispatch && !program.before_dispatch()) {
        ServiceInstaller::SetCurrent(nullptr);
        return kOutOfMemoryExitCode;
      }
      ServiceRuntime runtime(identity, api, log, program.run_work);
      const bool dispatched = runtime.Dispatch();
      if (program.after_dispatch) program.after_dispatch();
      // The work may have left threads running (the feedback service's receiver and sender):
      // the process ends here, with the runtime and the installer still in place.
      if (dispatched && program.end_process) program.end_process(exit_code);
      // Not started by the manager (by hand, by a task, by an installer): start the service.
      if (!dispatched) installer.Start();
      break;
    }
    case HostCommand::kInstall:
      if (program.install && program.install(installer) && program.start_after_install) {
        installer.Start();
      }
      break;
    case HostCommand::kUninstall:
      if (program.uninstall) program.uninstall(installer);
      break;
    case HostCommand::kOther:
      if (program.other_argument) exit_code = program.other_argument(installer, argument);
      break;
  }

  ServiceInstaller::SetCurrent(nullptr);
  return exit_code;
}

}  // namespace brivo::host
