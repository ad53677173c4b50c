#pragma once
// Registers, reconfigures, starts, stops and deletes the program's own Windows service.
// Each operation opens what it needs, closes it on every path and returns a truth value; only
// WaitUntilStopped waits for the service to change state.
#include <cstdint>
#include <string>

#include "shared/service_host/service_identity.h"
#include "shared/service_host/step_log.h"
#include "shared/service_host/win/service_api.h"
#include "shared/timing/sleeper.h"

namespace brivo::host {

class ServiceInstaller {
 public:
  ServiceInstaller(const ServiceIdentity& identity, std::wstring image_path, ServiceApi& api,
                   IHostStepLog& log);

  bool Create();
  bool SetDescription();
  bool Reconfigure();
  bool Start();
  bool Stop();
  bool Delete();
  bool Exists();
  // Polls the manager every kStopPollMs until it reports the service stopped, for at most
  // timeout_ms; true when it did, or when the service cannot be opened (it no longer exists).
  // While the service is starting or running the stop is sent again (a service refuses it
  // while it starts); of these only a stop that gets through is logged.
  bool WaitUntilStopped(std::uint32_t timeout_ms, Sleeper& sleeper = SystemSleeper());
  static constexpr std::uint32_t kStopPollMs = 250;

  const std::wstring& image_path() const { return image_path_; }
  const std::wstring& service_name() const { return identity_.service_name; }
  const std::wstring& display_name() const { return identity_.display_name; }
  const ServiceIdentity& identity() const { return identity_; }

  // The one instance of the process, published by the entry point; safe to read from any
  // thread. In a process the manager started it lives until the process ends.
  static ServiceInstaller* Current();
  static void SetCurrent(ServiceInstaller* installer);

 private:
  // Opens the manager and the service, reporting the failing stage; runs `call` on the service.
  template <typename Call>
  bool OnService(ScmOperation op, DWORD service_access, Call call);

  const ServiceIdentity& identity_;
  std::wstring image_path_;
  ServiceApi& api_;
  IHostStepLog& log_;
};

}  // namespace brivo::host
