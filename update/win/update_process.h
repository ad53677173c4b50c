#pragma once
// The update service's process-wide objects and the settings and state operations bound to
// them: the real registry, tvs.cfg, the install log in the current directory, the system clock.
#include "update/core/file_digest.h"
#include "update/core/registry.h"
#include "update/core/update_settings.h"
#include "update/core/update_state.h"

namespace brivo::update::win {

// Filled before the service dispatcher starts; read-only afterwards.
UpdateSettings& ProcessSettings();
Registry& ProcessRegistry();
ConfigStore& ProcessConfig();
FileHasher& ProcessHasher();
// The update state key through the process registry and clock.
UpdateState ProcessUpdateState();

// Into ProcessSettings (verbosity into ProcessLog too). False: out of memory (entry 1233 is
// the caller's).
bool LoadProcessSettings();
// OS class and 64-bit flag into ProcessSettings.
void ReadProcessMachineFacts();
bool IsSilentUpdateEnabled();
bool SetUpdateMode(int mode);
bool SetAnalytics(bool disable);

}  // namespace brivo::update::win
