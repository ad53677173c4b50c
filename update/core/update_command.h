#pragma once
// The update service's command line and the work it adds to the common service host: the
// switches and their exit codes, the install and uninstall procedures, the create-default-task
// step, the preparation before the dispatcher and the run work, and the step log that turns
// every host step into a numbered install-log entry.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/service_host/service_control.h"
#include "shared/service_host/step_log.h"
#include "update/core/install_log.h"
#include "update/core/stop_signal.h"
#include "update/core/update_settings.h"
#include "update/core/update_state.h"

namespace brivo::update {

inline constexpr std::string_view kUpdateServiceName = "VelmontBrivoPlayerUpdateSvc";
inline constexpr int kSilentUpdateEnabledExitCode = 1001;

// Every switch beyond "-install" and "-uninstall": exact and case-sensitive.
enum class UpdateSwitch {
  kDeleteTask,
  kCreateDefaultTask,
  kSetSilentAutoUpdate,
  kSetNotifyAutoUpdate,
  kSetDisableAutoUpdate,
  kIsSauEnabled,
  kAnalyticsOff,
  kAnalyticsOn,
  kUnknown,
};
UpdateSwitch FindUpdateSwitch(std::wstring_view argument);

using host::AwaitableServiceControl;
using host::ServiceControl;

// The scheduled task for the program's own image path.
class UpdaterTask {
 public:
  virtual ~UpdaterTask() = default;
  virtual bool CreateOrUpdate() = 0;
  virtual bool Delete() = 0;
};

class UpdateCommands {
 public:
  UpdateCommands(UpdaterTask& task, UpdateState& state, ConfigStore& config, InstallLog& log)
      : task_(task), state_(state), config_(config), log_(log) {}

  // Service registered or reconfigured (only after a successful stop), then the default task.
  bool Install(ServiceControl& service);
  // Task removed; the service stopped and, bounded, seen stopped, so that a check still running
  // cannot write the update state again once it is gone; then the state removed and the service
  // deleted.
  bool Uninstall(AwaitableServiceControl& service);
  // Fresh update state, then the task: the first check after it is due at once.
  bool CreateDefaultTask();
  // Performs the switch; returns the exit code (0 except for "-isSAUEnabled").
  int RunSwitch(std::wstring_view argument);

 private:
  UpdaterTask& task_;
  UpdateState& state_;
  ConfigStore& config_;
  InstallLog& log_;
};

// What the run work needs from the process: a copy of the image path. It exists only on the
// path without arguments, while the dispatcher runs.
struct UpdateWorkState {
  std::wstring image_path;
};

class UpdateWork {
 public:
  // The check ends at its next step boundary once the stop signal is raised.
  using Check = std::function<void(const UpdateWorkState&, const StopSignal&)>;
  struct Hooks {
    std::function<void()> read_machine_facts;
    std::function<bool()> load_settings;  // false: out of memory (kSettingsLoadNoMemory)
    std::function<std::uint32_t()> last_error;
    Check check;
  };
  UpdateWork(InstallLog& log, Hooks hooks) : log_(log), hooks_(std::move(hooks)) {}

  // Creates the work state and prepares: machine facts, then settings. False only when the
  // state could not be allocated (the program then exits with -1).
  bool Prepare(std::wstring_view image_path);
  void Release() { state_.reset(); }
  // The service's run work: the update check, or kRunWithoutWorkState without a work state. `stop` is the
  // service's stop request.
  void Run(const StopSignal& stop = NoStop());
  bool prepared() const { return state_ != nullptr; }

 private:
  InstallLog& log_;
  Hooks hooks_;
  std::unique_ptr<UpdateWorkState> state_;
};

// Every host step as its install-log entry.
class UpdateStepLog final : public brivo::host::IHostStepLog {
 public:
  explicit UpdateStepLog(InstallLog& log) : log_(log) {}
  void OnEntry(std::wstring_view image_path,
               std::optional<std::wstring_view> first_argument) override;
  void OnOperation(brivo::host::ScmOperation op, brivo::host::OperationOutcome outcome,
                   std::uint32_t error) override;
  void OnStep(brivo::host::HostStep step, std::uint32_t value) override;

 private:
  InstallLog& log_;
};

// UTF-16 (wchar_t) text to UTF-8, whatever the width of wchar_t.
std::string WideToUtf8(std::wstring_view text);

}  // namespace brivo::update
