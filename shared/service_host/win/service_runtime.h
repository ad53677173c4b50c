#pragma once
// The service side of the host: dispatcher, service main, run body, control handler and status
// reports. One runtime per process; the manager's callbacks reach it through a process-wide
// pointer because they carry no context.
#include <windows.h>

#include <functional>
#include <mutex>

#include "shared/service_host/service_identity.h"
#include "shared/service_host/status_sequence.h"
#include "shared/service_host/step_log.h"
#include "shared/service_host/win/service_api.h"

namespace brivo::host {

// The program's work; returns when it is done or the stop event (manual-reset) is signalled.
using RunWork = std::function<void(HANDLE stop_event)>;

class ServiceRuntime {
 public:
  ServiceRuntime(const ServiceIdentity& identity, ServiceApi& api, IHostStepLog& log,
                 RunWork work);
  ~ServiceRuntime();
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;

  // Runs the dispatcher; true when the manager started this process and the service has
  // stopped, false when the dispatcher could not be started (run by hand, by a task, ...).
  bool Dispatch();

  // The manager's entry points, public so tests can drive them as the manager would.
  void ServiceMain();
  void OnControl(DWORD control);

  // The stop event of the current run (null outside a run).
  HANDLE stop_event() const { return stop_event_; }

  static ServiceRuntime* Current();

 private:
  void RunBody();
  void ReportStatus(std::uint32_t state, std::uint32_t wait_hint);
  void ReportCurrentState();
  void Send(const StatusReport& report);

  static void WINAPI ServiceMainThunk(DWORD argc, LPWSTR* argv);
  static void WINAPI ControlThunk(DWORD control);

  const ServiceIdentity& identity_;
  ServiceApi& api_;
  IHostStepLog& log_;
  RunWork work_;
  // The handler (main thread) and the run body (service thread) both report.
  std::mutex status_lock_;
  StatusSequence sequence_;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
  HANDLE stop_event_ = nullptr;
};

}  // namespace brivo::host
