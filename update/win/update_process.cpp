/*
 * Keeps the update service's process-wide objects as function-local statics, each built on its
 * first call and kept until the process exits, and binds the core settings operations to them.
 * Every wrapper passes the same config store and log, so changes made through SetUpdateMode or
 * SetAnalytics reach the store that the update check later reads.
 */
#include "update/win/update_process.h"

#include "update/win/config_store_win.h"
#include "update/win/file_digest_win.h"
#include "update/win/install_log_win.h"
#include "update/win/machine_facts_win.h"
#include "update/win/registry_win.h"

namespace brivo::update::win {

UpdateSettings& ProcessSettings() {
  static UpdateSettings settings;
  return settings;
}

Registry& ProcessRegistry() {
  static WinRegistry registry;
  return registry;
}

ConfigStore& ProcessConfig() {
  static TvsConfigStore config;
  return config;
}

FileHasher& ProcessHasher() {
  static SystemFileHasher hasher;
  return hasher;
}

// A new value on each call; only the registry and clock behind it are shared.
UpdateState ProcessUpdateState() { return UpdateState(ProcessRegistry(), ProcessClock()); }

bool LoadProcessSettings() {
  return update::LoadUpdateSettings(ProcessConfig(), ProcessLog(), ProcessSettings());
}

void ReadProcessMachineFacts() { ReadMachineFacts(ProcessSettings()); }

bool IsSilentUpdateEnabled() { return update::IsSilentUpdateEnabled(ProcessConfig(), ProcessLog()); }

bool SetUpdateMode(int mode) { return update::SetUpdateMode(ProcessConfig(), ProcessLog(), mode); }

bool SetAnalytics(bool disable) {
  return update::SetAnalytics(ProcessConfig(), ProcessLog(), disable);
}

}  // namespace brivo::update::win
