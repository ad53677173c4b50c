#include "shared/service_host/win/service_runtime.h"

namespace brivo::host {
namespace {
ServiceRuntime* g_runtime = nullptr;
}

ServiceRuntime* ServiceRuntime::Current() { return g_runtime; }

ServiceRuntime::ServiceRuntime(const ServiceIdentity& identity, ServiceApi& api,
                               IHostStepLog& log, RunWork work)
    : identity_(identity),
      api_(api),
      log_(log),
      work_(std::move(work)),
      sequence_(identity.controls_accepted) {
  g_runtime = this;
}

ServiceRuntime::~ServiceRuntime() {
  if (g_runtime == this) g_runtime = nullptr;
}

bool ServiceRuntime::Dispatch() {
  log_.OnStep(HostStep::kBeforeDispatch, 0);
  // On the stack: the table cannot fail to be allocated, so there is no such failure to handle.
  const SERVICE_TABLE_ENTRYW table[2] = {
      {const_cast<LPWSTR>(identity_.service_name.c_str()), &ServiceMainThunk},
      {nullptr, nullptr}};
  if (!api_.StartDispatcher(table)) {
    log_.OnStep(HostStep::kDispatchFailed, api_.LastError());
    return false;
  }
  log_.OnStep(HostStep::kDispatchSucceeded, 0);
  return true;
}

void ServiceRuntime::ServiceMain() {
  status_handle_ = api_.RegisterHandler(identity_.service_name, &ControlThunk);
  if (status_handle_ == nullptr) {
    log_.OnStep(HostStep::kHandlerRegisterFailed, api_.LastError());
    return;
  }
  ReportStatus(kStartPending, kStartPendingWaitHintMs);
  RunBody();
}

void ServiceRuntime::RunBody() {
  stop_event_ = api_.CreateStopEvent();
  if (stop_event_ == nullptr) {
    ReportStatus(kStopped, 0);
    return;
  }
  ReportStatus(kRunning, 0);
  if (work_) work_(stop_event_);
  ReportStatus(kStopped, 0);
  // The event stays open: worker threads that outlive the work may still wait on it.
}

void ServiceRuntime::OnControl(DWORD control) {
  log_.OnStep(HostStep::kControlReceived, control);
  if (!ActsOnControl(control, identity_.acts_on_preshutdown)) return;
  ReportStatus(kStopPending, 0);
  log_.OnStep(HostStep::kStopRequested, 0);
  if (stop_event_ != nullptr) ::SetEvent(stop_event_);
  ReportCurrentState();
}

// The record is built under the lock, but the manager is called outside it: the manager's own
// lock is held around the control handler, so holding ours across SetServiceStatus deadlocks
// a stopped report on the service thread against the handler's second report.
void ServiceRuntime::ReportStatus(std::uint32_t state, std::uint32_t wait_hint) {
  StatusReport report;
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    report = sequence_.Next(state, wait_hint);
  }
  Send(report);
}

// The run body may have finished since the stop-pending report: repeat whatever holds now.
void ServiceRuntime::ReportCurrentState() {
  StatusReport report;
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    report = sequence_.Next(sequence_.current_state(), 0);
  }
  Send(report);
}

void ServiceRuntime::Send(const StatusReport& r) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = r.state;
  status.dwControlsAccepted = r.controls_accepted;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = r.checkpoint;
  status.dwWaitHint = r.wait_hint;
  api_.SetStatus(status_handle_, status);
}

void WINAPI ServiceRuntime::ServiceMainThunk(DWORD, LPWSTR*) {
  if (g_runtime != nullptr) g_runtime->ServiceMain();
}

void WINAPI ServiceRuntime::ControlThunk(DWORD control) {
  if (g_runtime != nullptr) g_runtime->OnControl(control);
}

}  // namespace brivo::host
