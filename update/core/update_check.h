#pragma once
// One update check: gate, due test, manifests, the update rule per flavour, at most one
// installer started, the outcome recorded in the update state.
#include <cstdint>
#include <optional>

#include "update/core/install_log.h"
#include "update/core/manifest.h"
#include "update/core/player_flavour.h"
#include "update/core/registry.h"
#include "update/core/stop_signal.h"
#include "update/core/update_settings.h"
#include "update/core/update_state.h"

namespace brivo::update {

// A stored attempt count of this many or more ends silent updating.
inline constexpr std::uint32_t kAttemptLimit = 7;

struct UpdateResult {
  bool ok = false;
  std::uint32_t system_error = 0;  // the error number that follows the flavour's failure entry
  bool stopped = false;            // a stop was requested before the installer started
};

// UpdateFlavour: download, verify and start the installer for one flavour.
class FlavourUpdater {
 public:
  virtual ~FlavourUpdater() = default;
  virtual UpdateResult UpdateFlavour(const PlayerFlavour& flavour) = 0;
};

struct UpdateCheckDeps {
  const UpdateSettings& settings;
  const Registry& registry;
  UpdateState& state;
  ConfigStore& config;
  InstallLog& log;
  ManifestReader& manifests;
  FlavourUpdater& updater;
  // Polled before the current-major request, after each manifest pass and before the update;
  // the manifest reader and the updater poll it at their own step boundaries.
  const StopSignal& stop = NoStop();
};

// The per-flavour update rule; writes kFlavourNeedsUpdate or kBelowMinimumVersion when it
// reaches its last two steps.
bool NeedsUpdate(const PlayerFlavour& flavour, const UpdateSettings& settings,
                 const Registry& registry, InstallLog& log);

// RunUpdateCheck. Never fails as a whole: every failure is logged and ends the check early.
// A stop seen at a step boundary ends it there: kStopActedOn, nothing recorded in the state,
// kUpdateCheckFinished. An update the stop ended is not counted as an attempt.
void RunUpdateCheck(const UpdateCheckDeps& deps);

}  // namespace brivo::update
