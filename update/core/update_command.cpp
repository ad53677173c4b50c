/*
 * Turns the update service's command-line switches into calls on the scheduled task, the stored
 * update state and the configuration, and runs the install and uninstall sequences against a
 * service-control interface. UpdateWork must be prepared before it runs: Prepare allocates the
 * work state that Run hands to the check hook, and Release drops it, after which Run only logs an
 * error. UpdateStepLog receives each host notification and writes it to the install log as an
 * event code. The image path and the first argument are written as plain notes through WideToUtf8.
 * A local table maps each service operation to the codes for its four outcomes, and a zero code
 * means nothing is logged.
 */
#include "update/core/update_command.h"

#include <exception>
#include <new>

#include "update/core/event_codes.h"
#include "update/core/utf16.h"

namespace brivo::update {

using brivo::host::HostStep;
using brivo::host::OperationOutcome;
using brivo::host::ScmOperation;

// Builds UTF-16 units first and then reuses Utf16ToUtf8, so both widths of wchar_t share one
// encoder. With a 16-bit wchar_t every unit, surrogates included, is copied as it is.
std::string WideToUtf8(std::wstring_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (const wchar_t c : text) {
    const auto cp = static_cast<std::uint32_t>(c);
    // Splits the code point into a surrogate pair. For example, 0x1F600 minus 0x10000 is 0xF600,
    // which gives the high unit 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
    if (cp > 0xFFFF) {  // a 32-bit wchar_t holding a code point beyond the BMP
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return Utf16ToUtf8(units);
}

// Linear scan with exact, case-sensitive comparison. Anything not in the table, including
// "-install", "-uninstall" and the empty string, yields kUnknown.
UpdateSwitch FindUpdateSwitch(std::wstring_view argument) {
  struct Row {
    std::wstring_view text;
    UpdateSwitch which;
  };
  static constexpr Row kTable[] = {
      {L"-deleteTask", UpdateSwitch::kDeleteTask},
      {L"-createDefaultTask", UpdateSwitch::kCreateDefaultTask},
      {L"-setSilentAutoUpdate", UpdateSwitch::kSetSilentAutoUpdate},
      {L"-setNotifyAutoUpdate", UpdateSwitch::kSetNotifyAutoUpdate},
      {L"-setDisableAutoUpdate", UpdateSwitch::kSetDisableAutoUpdate},
      {L"-isSAUEnabled", UpdateSwitch::kIsSauEnabled},
      {L"-disableAnalytics", UpdateSwitch::kAnalyticsOff},
      {L"-enableAnalytics", UpdateSwitch::kAnalyticsOn},
  };
  for (const Row& row : kTable) {
    if (argument == row.text) return row.which;
  }
  return UpdateSwitch::kUnknown;
}

// Returns true only when both the service step and the task step succeed. The task is created even
// when the service step failed, so a partial install still leaves the default task and a fresh
// state.
bool UpdateCommands::Install(ServiceControl& service) {
  bool service_ok = false;
  // The && short-circuits: when Stop fails, Reconfigure is never called and the service step
  // counts as failed.
  if (service.Exists()) {
    // A running service keeps its binary busy: reconfigure only once it has been stopped.
    service_ok = service.Stop() && service.Reconfigure();
  } else {
    service_ok = service.Create();
  }
  // Called as its own statement before the return, so the task is always attempted whatever the
  // service step gave.
  const bool task_ok = CreateDefaultTask();
  return task_ok && service_ok;
}

// The task deletion runs first whatever its result. The results of Stop and WaitUntilStopped are
// ignored, so an already stopped service or a wait that ends at its bound does not block the rest.
bool UpdateCommands::Uninstall(AwaitableServiceControl& service) {
  const bool task_ok = task_.Delete();
  const bool exists = service.Exists();
  if (exists) {
    service.Stop();
    service.WaitUntilStopped();
  }
  // Runs after the wait, so state written meanwhile by a check still finishing is removed too. It
  // also runs when no service exists.
  state_.DeleteUpdateState();
  // Without a service the result is the task deletion alone; otherwise both the service deletion
  // and the task deletion must succeed.
  if (!exists) return task_ok;
  const bool deleted = service.Delete();
  return deleted && task_ok;
}

// The reset comes first, so the task is created over an already fresh state. The result is the
// task's alone, because the reset has no result to check.
bool UpdateCommands::CreateDefaultTask() {
  state_.ResetUpdateState();
  return task_.CreateOrUpdate();
}

// Failures inside the handlers never change the exit code. Only "-isSAUEnabled" can return a code
// other than 0, namely kSilentUpdateEnabledExitCode when silent update reads as enabled.
int UpdateCommands::RunSwitch(std::wstring_view argument) {
  switch (FindUpdateSwitch(argument)) {
    case UpdateSwitch::kDeleteTask:
      state_.DeleteUpdateState();
      task_.Delete();
      return 0;
    case UpdateSwitch::kCreateDefaultTask:
      CreateDefaultTask();
      return 0;
    case UpdateSwitch::kSetSilentAutoUpdate:
      SetUpdateMode(config_, log_, static_cast<int>(UpdateMode::kSilent));
      return 0;
    case UpdateSwitch::kSetNotifyAutoUpdate:
      SetUpdateMode(config_, log_, static_cast<int>(UpdateMode::kNotify));
      return 0;
    case UpdateSwitch::kSetDisableAutoUpdate:
      SetUpdateMode(config_, log_, static_cast<int>(UpdateMode::kDisable));
      return 0;
    case UpdateSwitch::kIsSauEnabled:
      return IsSilentUpdateEnabled(config_, log_) ? kSilentUpdateEnabledExitCode : 0;
    case UpdateSwitch::kAnalyticsOff:
      // "-disableAnalytics" passes true and "-enableAnalytics" passes false: the flag says whether
      // analytics are disabled.
      SetAnalytics(config_, log_, true);
      return 0;
    case UpdateSwitch::kAnalyticsOn:
      SetAnalytics(config_, log_, false);
      return 0;
    case UpdateSwitch::kUnknown:
      return 0;
  }
  // Reached only for a value outside the enumerators, which also exits with 0.
  return 0;
}

// A second call to Prepare replaces any earlier work state. Each hook is optional, and an empty
// std::function is skipped.
bool UpdateWork::Prepare(std::wstring_view image_path) {
  try {
    // A failed allocation is the only path that returns false, and no hook runs in that case.
    state_ = std::make_unique<UpdateWorkState>(UpdateWorkState{std::wstring(image_path)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (hooks_.read_machine_facts) hooks_.read_machine_facts();
  // A settings load that returns false is logged with the hook's last error, or with 0 when there
  // is no last_error hook, and preparation still succeeds.
  if (hooks_.load_settings && !hooks_.load_settings()) {
    log_.Write(LogLevel::kError,
               EventText(kSettingsLoadNoMemory, hooks_.last_error ? hooks_.last_error() : 0));
  }
  return true;
}

// Without Prepare, or after Release, Run logs an error and returns without calling the check.
void UpdateWork::Run(const StopSignal& stop) {
  if (!state_) {
    log_.Write(LogLevel::kError,
               EventText(kRunWithoutWorkState, hooks_.last_error ? hooks_.last_error() : 0));
    return;
  }
  // The boundary of the check: memory that runs out anywhere in it (bad_alloc, or a size too
  // large to allocate: length_error) ends the check, logged, and the service goes on to report
  // that it stopped. Nothing may leave the service thread.
  try {
    if (hooks_.check) hooks_.check(*state_, stop);
  } catch (const std::exception&) {
    log_.Write(LogLevel::kError, EventText(kUpdateCheckNoMemory, 8 /* ERROR_NOT_ENOUGH_MEMORY */));
  }
}

// Writes two or three entries: the image path as a note, the program-entry event, and the first
// argument only when one is present, even if it is empty.
void UpdateStepLog::OnEntry(std::wstring_view image_path,
                            std::optional<std::wstring_view> first_argument) {
  log_.Write(LogLevel::kInfo, NoteText(WideToUtf8(image_path)));
  log_.Write(LogLevel::kInfo, EventText(kProgramEntry));
  if (first_argument) log_.Write(LogLevel::kInfo, NoteText(WideToUtf8(*first_argument)));
}

namespace {

// Event codes for the four outcomes of one service operation; a zero code writes no entry for that
// outcome.
struct OperationCodes {
  std::int32_t scm_open;      // 0: nothing
  std::int32_t service_open;  // 0: nothing
  std::int32_t call;
  LogLevel call_level;
  std::int32_t success;       // 0: nothing
};

// kCreate has no service-open code, and kExists logs only a failed manager open. Reconfiguration
// call failures are logged as warnings rather than errors. An operation outside these cases gets
// all zeros and logs nothing.
OperationCodes CodesFor(ScmOperation op) {
  switch (op) {
    case ScmOperation::kCreate:
      return {kCreateServiceScmOpenFailed, 0, kCreateServiceFailed, LogLevel::kError,
              kServiceCreated};
    case ScmOperation::kStart:
      return {kStartServiceScmOpenFailed, kStartServiceOpenFailed, kStartServiceFailed,
              LogLevel::kError, kServiceStarted};
    case ScmOperation::kStop:
      return {kStopServiceScmOpenFailed, kStopServiceOpenFailed, kStopServiceFailed,
              LogLevel::kError, kServiceStopped};
    case ScmOperation::kDelete:
      return {kDeleteServiceScmOpenFailed, kDeleteServiceOpenFailed, kDeleteServiceFailed,
              LogLevel::kError, kServiceDeleted};
    case ScmOperation::kSetDescription:
      return {kSetDescriptionScmOpenFailed, kSetDescriptionServiceOpenFailed,
              kSetDescriptionFailed, LogLevel::kError, 0};
    case ScmOperation::kExists: return {kServiceExistsScmOpenFailed, 0, 0, LogLevel::kError, 0};
    case ScmOperation::kReconfigure:
      return {kReconfigureScmOpenFailed, kReconfigureServiceOpenFailed, kReconfigureFailed,
              LogLevel::kWarning, 0};
  }
  return {};
}

}  // namespace

// Failure entries carry the error value. A success entry is written at info level without it.
void UpdateStepLog::OnOperation(ScmOperation op, OperationOutcome outcome, std::uint32_t error) {
  const OperationCodes codes = CodesFor(op);
  switch (outcome) {
    case OperationOutcome::kScmOpenFailed:
      if (codes.scm_open != 0) log_.Write(LogLevel::kError, EventText(codes.scm_open, error));
      return;
    case OperationOutcome::kServiceOpenFailed:
      if (codes.service_open != 0) {
        log_.Write(LogLevel::kError, EventText(codes.service_open, error));
      }
      return;
    case OperationOutcome::kCallFailed:
      if (codes.call != 0) log_.Write(codes.call_level, EventText(codes.call, error));
      return;
    case OperationOutcome::kSucceeded:
      if (codes.success != 0) log_.Write(LogLevel::kInfo, EventText(codes.success));
      return;
  }
}

// A failed dispatch is logged at info level with its value. Steps outside these cases write
// nothing.
void UpdateStepLog::OnStep(HostStep step, std::uint32_t value) {
  switch (step) {
    case HostStep::kBeforeDispatch:
      log_.Write(LogLevel::kInfo, EventText(kDispatcherStarting));
      return;
    case HostStep::kDispatchSucceeded:
      log_.Write(LogLevel::kInfo, EventText(kDispatcherReturned));
      return;
    case HostStep::kDispatchFailed:
      log_.Write(LogLevel::kInfo, EventText(kDispatcherFailed, value));
      return;
    case HostStep::kHandlerRegisterFailed:
      log_.Write(LogLevel::kError, EventText(kControlHandlerRegisterFailed, value));
      return;
    case HostStep::kControlReceived:
      log_.Write(LogLevel::kInfo, EventText(kControlReceived, value));
      return;
    case HostStep::kStopRequested:
      log_.Write(LogLevel::kInfo, EventText(kStopActedOn));
      return;
    case HostStep::kServiceObjectFailed:
      log_.Write(LogLevel::kError, EventText(kServiceObjectNoMemory, value));
      return;
    case HostStep::kDispatchTableFailed:
      log_.Write(LogLevel::kError, EventText(kDispatchTableNoMemory, value));
      return;
  }
}

}  // namespace brivo::update
