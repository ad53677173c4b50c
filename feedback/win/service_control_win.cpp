/*
 * Forwards each service-control request to an installer: the one given at construction, or else
 * whatever ServiceInstaller::Current returns at the moment of the call. With neither, every
 * request answers false and nothing is sent.
 */
#include "feedback/win/service_control_win.h"

namespace brivo::feedback {

// Current is looked up again on every call rather than kept. An installer set after this object
// was built still takes effect.
host::ServiceInstaller* InstallerServiceControl::Installer() const {
  return installer_ != nullptr ? installer_ : host::ServiceInstaller::Current();
}

bool InstallerServiceControl::Exists() {
  host::ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Exists();
}
bool InstallerServiceControl::Create() {
  host::ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Create();
}
bool InstallerServiceControl::Reconfigure() {
  host::ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Reconfigure();
}
bool InstallerServiceControl::Stop() {
  host::ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Stop();
}
bool InstallerServiceControl::Delete() {
  host::ServiceInstaller* installer = Installer();
  return installer != nullptr && installer->Delete();
}

}  // namespace brivo::feedback
