/*
 * Forwards each service-control call to a ServiceInstaller chosen at that call. It uses the
 * installer given at construction, or else whatever ServiceInstaller::Current returns at that
 * moment, so a default-built control follows later SetCurrent calls. Every call returns false when
 * neither is available.
 */
#include "shared/service_host/win/installer_service_control.h"

namespace brivo::host {

ServiceInstaller* InstallerServiceControl::Installer() const {
  return installer_ != nullptr ? installer_ : ServiceInstaller::Current();
}

bool InstallerServiceControl::Exists() {
  ServiceInstaller* installer = Installer();
  // When there is no installer, && short-circuits: nothing is called and the result is false.
  return installer != nullptr && installer->Exists();
}
bool InstallerServiceControl::Create() {
  ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Create();
}
bool InstallerServiceControl::Reconfigure() {
  ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Reconfigure();
}
bool InstallerServiceControl::Stop() {
  ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Stop();
}
bool InstallerServiceControl::Delete() {
  ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Delete();
}

bool InstallerServiceControl::WaitUntilStopped() {
  ServiceInstaller* installer = Installer();
  // The wait is bounded by kStopWaitMs, which is 30000 ms.
  return installer != nullptr && installer->WaitUntilStopped(kStopWaitMs);
}

}  // namespace brivo::host
