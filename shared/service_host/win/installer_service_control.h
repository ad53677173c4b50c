#pragma once
// The procedures' service control over the service host's installer: the one given, or the
// process's own (ServiceInstaller::Current) at every call, for the sender's self-stop.
#include "shared/service_host/service_control.h"
#include "shared/service_host/win/service_installer.h"

namespace brivo::host {

class InstallerServiceControl : public AwaitableServiceControl {
 public:
  InstallerServiceControl() = default;
  explicit InstallerServiceControl(ServiceInstaller& installer) : installer_(&installer) {}

  // Each is false when there is no installer.
  bool Exists() override;
  bool Create() override;
  bool Reconfigure() override;
  bool Stop() override;
  bool Delete() override;
  // At most kStopWaitMs.
  bool WaitUntilStopped() override;
  static constexpr std::uint32_t kStopWaitMs = 30000;

 private:
  ServiceInstaller* Installer() const;
  ServiceInstaller* installer_ = nullptr;
};

}  // namespace brivo::host
