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

}  // namespace brivo::host
