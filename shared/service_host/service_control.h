#pragma once
// The service manager operations the install and uninstall procedures of both programs use; the
// host's ServiceInstaller answers them (shared/service_host/win/installer_service_control.h).

namespace brivo::host {

// The program's own service in the service manager.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual bool Exists() = 0;
  virtual bool Create() = 0;
  virtual bool Reconfigure() = 0;
  // A stop control; true when the service stopped or was not running.
  virtual bool Stop() = 0;
  virtual bool Delete() = 0;
};

// The same with a bounded wait for the stopped state, for a procedure that must not go on
// while the service's work may still write what the procedure removes.
class AwaitableServiceControl : public ServiceControl {
 public:
  // True once the manager reports the service stopped (or no longer knows it); false when the
  // wait's bound passed first. A stop refused while the service was starting is sent again
  // during the wait, so the service's work is really told to end.
  virtual bool WaitUntilStopped() = 0;
};

}  // namespace brivo::host
