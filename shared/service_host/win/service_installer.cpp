/*
 * Drives the service manager through ServiceApi for each installer operation and reports every
 * outcome to the step log. Most operations go through OnService, which opens the manager and then
 * the service by name, logs whichever stage failed with LastError, and runs the operation's call
 * on the service handle; ScHandle closes both handles on every return. Create opens only the
 * manager, because the service does not exist yet. Create and Reconfigure both end by setting the
 * description, which is logged as an operation of its own. A process-wide atomic pointer publishes
 * the current installer to other threads.
 */
#include "shared/service_host/win/service_installer.h"

#include <atomic>

#include "shared/service_host/command_line.h"

namespace brivo::host {
namespace {
// Read by worker threads (a self-stop from the feedback sender) while the main thread runs.
std::atomic<ServiceInstaller*> g_current{nullptr};
}  // namespace

// The acquire load pairs with the release store in SetCurrent, so a thread that sees the pointer
// also sees the installer fully built.
ServiceInstaller* ServiceInstaller::Current() { return g_current.load(std::memory_order_acquire); }
void ServiceInstaller::SetCurrent(ServiceInstaller* installer) {
  g_current.store(installer, std::memory_order_release);
}

ServiceInstaller::ServiceInstaller(const ServiceIdentity& identity, std::wstring image_path,
                                   ServiceApi& api, IHostStepLog& log)
    : identity_(identity), image_path_(std::move(image_path)), api_(api), log_(log) {}

template <typename Call>
bool ServiceInstaller::OnService(ScmOperation op, DWORD service_access, Call call) {
  // The stage that fails picks the outcome: the manager gives kScmOpenFailed, the service open
  // gives kServiceOpenFailed, and a false call gives kCallFailed. LastError is read straight after
  // the failing call, before anything can overwrite it. Success logs error 0.
  ScHandle manager(api_, api_.OpenManager(SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    log_.OnOperation(op, OperationOutcome::kScmOpenFailed, api_.LastError());
    return false;
  }
  ScHandle service(api_, api_.OpenService(manager.get(), identity_.service_name, service_access));
  if (!service) {
    log_.OnOperation(op, OperationOutcome::kServiceOpenFailed, api_.LastError());
    return false;
  }
  if (!call(service.get())) {
    log_.OnOperation(op, OperationOutcome::kCallFailed, api_.LastError());
    return false;
  }
  log_.OnOperation(op, OperationOutcome::kSucceeded, 0);
  return true;
}

bool ServiceInstaller::Create() {
  {
    ScHandle manager(api_, api_.OpenManager(SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
      log_.OnOperation(ScmOperation::kCreate, OperationOutcome::kScmOpenFailed, api_.LastError());
      return false;
    }
    const CreateServiceRequest request{identity_.service_name, identity_.display_name,
                                       static_cast<DWORD>(identity_.start_type),
                                       QuotedBinaryPath(image_path_)};
    ScHandle service(api_, api_.CreateService(manager.get(), request));
    if (!service) {
      log_.OnOperation(ScmOperation::kCreate, OperationOutcome::kCallFailed, api_.LastError());
      return false;
    }
    log_.OnOperation(ScmOperation::kCreate, OperationOutcome::kSucceeded, 0);
  }
  return SetDescription();
}

bool ServiceInstaller::SetDescription() {
  std::wstring text = api_.LoadString(kDescriptionStringId);
  // The description is therefore never empty: a missing string resource becomes
  // kMissingLocalization.
  if (text.empty()) text = kMissingLocalization;
  return OnService(ScmOperation::kSetDescription, SERVICE_CHANGE_CONFIG,
                   [&](SC_HANDLE s) { return api_.SetDescription(s, text); });
}

bool ServiceInstaller::Reconfigure() {
  const std::wstring binary_path = QuotedBinaryPath(image_path_);
  // When ChangeConfig fails, the description step is skipped, and only the kReconfigure failure is
  // logged.
  if (!OnService(ScmOperation::kReconfigure, SERVICE_CHANGE_CONFIG, [&](SC_HANDLE s) {
        return api_.ChangeConfig(s, binary_path, identity_.display_name);
      })) {
    return false;
  }
  return SetDescription();
}

bool ServiceInstaller::Start() {
  return OnService(ScmOperation::kStart, SERVICE_ALL_ACCESS,
                   [&](SC_HANDLE s) { return api_.Start(s); });
}

bool ServiceInstaller::Stop() {
  return OnService(ScmOperation::kStop, SERVICE_ALL_ACCESS, [&](SC_HANDLE s) {
    SERVICE_STATUS status{};
    // A refused stop still succeeds, but only under kStoppedCountsAsSuccess with a reported
    // SERVICE_STOPPED. Every other case makes OnService log kCallFailed with the control's error.
    if (api_.Control(s, SERVICE_CONTROL_STOP, &status)) return true;
    // The manager fills in the status when the service is not active.
    return identity_.stop_rule == StopRule::kStoppedCountsAsSuccess &&
           status.dwCurrentState == SERVICE_STOPPED;
  });
}

bool ServiceInstaller::Delete() {
  return OnService(ScmOperation::kDelete, SERVICE_ALL_ACCESS,
                   [&](SC_HANDLE s) { return api_.Delete(s); });
}

bool ServiceInstaller::WaitUntilStopped(std::uint32_t timeout_ms, Sleeper& sleeper) {
  ScHandle manager(api_, api_.OpenManager(SC_MANAGER_ALL_ACCESS));
  // Unlike the other operations, this wait logs no failure. Without a manager it returns false,
  // while a service that cannot be opened counts as already gone.
  if (!manager) return false;
  ScHandle service(api_, api_.OpenService(manager.get(), identity_.service_name,
                                          SERVICE_QUERY_STATUS | SERVICE_STOP));
  if (!service) return true;
  // The variable waited adds up sleep time only, not the time the calls take. With a timeout of
  // 750: polls run at 0, 250, 500 and 750, and the state is checked before the bound, so a stop
  // seen at 750 still returns true. Otherwise the loop returns false after three sleeps. A timeout
  // of 0 gives one query and no sleep.
  for (std::uint32_t waited = 0;; waited += kStopPollMs) {
    SERVICE_STATUS status{};
    if (!api_.QueryStatus(service.get(), &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (waited >= timeout_ms) return false;
    // A service still starting refuses the stop (ERROR_SERVICE_CANNOT_ACCEPT_CTRL) and then
    // runs on untold; one seen starting or running has not taken a stop yet, so it is sent
    // again, at most once per poll. Only the stop that gets through is logged.
    if (status.dwCurrentState == SERVICE_START_PENDING ||
        status.dwCurrentState == SERVICE_RUNNING) {
      SERVICE_STATUS ignored{};
      if (api_.Control(service.get(), SERVICE_CONTROL_STOP, &ignored)) {
        log_.OnOperation(ScmOperation::kStop, OperationOutcome::kSucceeded, 0);
      }
    }
    sleeper.SleepMs(kStopPollMs);
  }
}

// The service is opened with all access, so a service that exists but cannot be opened with those
// rights is reported as absent, with kServiceOpenFailed.
bool ServiceInstaller::Exists() {
  ScHandle manager(api_, api_.OpenManager(SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    log_.OnOperation(ScmOperation::kExists, OperationOutcome::kScmOpenFailed, api_.LastError());
    return false;
  }
  ScHandle service(api_, api_.OpenService(manager.get(), identity_.service_name,
                                          SERVICE_ALL_ACCESS));
  if (!service) {
    log_.OnOperation(ScmOperation::kExists, OperationOutcome::kServiceOpenFailed,
                     api_.LastError());
    return false;
  }
  log_.OnOperation(ScmOperation::kExists, OperationOutcome::kSucceeded, 0);
  return true;
}

}  // namespace brivo::host
