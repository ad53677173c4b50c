#pragma once
// The procedures' service control over the service host's installer: the one given, or the
// process's own (ServiceInstaller::Current) at every call, for the sender's self-stop.
#include "feedback/core/feedback_ports.h"
#include "shared/service_host/win/service_installer.h"

namespace brivo::feedback {

class InstallerServiceControl : public ServiceControl {
 public:
  InstallerServiceControl() = default;
  explicit InstallerServiceControl(host::ServiceInstaller& installer) : installer_(&installer) {}

  // Each is false when there is no installer.
  bool Exists() override;
  bool Create() override;
  bool Reconfigure() override;
  bool Stop() override;
  bool Delete() override;

 private:
  host::ServiceInstaller* Installer() const;
  host::ServiceInstaller* installer_ = nullptr;
};

}  // namespace brivo::feedback
