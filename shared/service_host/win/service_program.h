#pragma once
// The entry point both programs share: resolve the image path, publish the installer, act on
// the first argument. Each program supplies its identity and procedures.
#include <functional>

#include "shared/service_host/win/service_installer.h"
#include "shared/service_host/win/service_runtime.h"

namespace brivo::host {

struct ServiceProgram {
  const ServiceIdentity* identity = nullptr;
  IHostStepLog* step_log = nullptr;  // null: nothing is logged
  std::function<bool(ServiceInstaller&)> install;
  std::function<bool(ServiceInstaller&)> uninstall;
  RunWork run_work;
  bool start_after_install = false;
  // Around the dispatcher on the path without arguments (the update service prepares there).
  // before_dispatch returning false ends the program at once with exit code -1.
  std::function<bool()> before_dispatch;
  std::function<void()> after_dispatch;
  // An argument the host does not know; returns the exit code. Unset: nothing, exit code 0.
  std::function<int(ServiceInstaller&, const wchar_t* argument)> other_argument;
  // Set: once the manager's dispatcher has returned (the service has stopped), the process is
  // ended through this with the exit code instead of returning from the entry point, so that
  // static destructors never run under threads the work left running. EndProcessNow is the
  // real one; a test records the call.
  std::function<void(int exit_code)> end_process;
  // Resolves the image path; unset: ImagePath(). Tests make it throw std::bad_alloc.
  std::function<std::wstring()> image_path;
};

// Lets the reply to the last control go out, flushes the C runtime's output and ends the
// process: every other thread is stopped first, and no static destructor or exit handler of
// the program runs.
[[noreturn]] void EndProcessNow(int exit_code);
inline constexpr unsigned long kControlReplyGraceMs = 500;

// The exit code when the service object or the program's work state cannot be allocated.
inline constexpr int kOutOfMemoryExitCode = -1;

int RunServiceProgram(const ServiceProgram& program, int argc, wchar_t** argv,
                      ServiceApi& api = SystemServiceApi());

// The full path of the running executable.
std::wstring ImagePath();

}  // namespace brivo::host
