#include "update/core/update_check.h"

#include "update/core/event_codes.h"

namespace brivo::update {

namespace {

struct FlavourEntries {
  std::int32_t success;
  std::int32_t failure;
};

FlavourEntries EntriesFor(std::int32_t id) {
  switch (id) {
    case kActiveX: return {kActiveXInstallerStarted, kActiveXUpdateFailed};
    case kPlugin: return {kPluginInstallerStarted, kPluginUpdateFailed};
    default: return {kPepperInstallerStarted, kPepperUpdateFailed};
  }
}

}  // namespace

bool NeedsUpdate(const PlayerFlavour& flavour, const UpdateSettings& settings,
                 const Registry& registry, InstallLog& log) {
  if (flavour.id == kActiveX && settings.os_class == 3) return false;
  const PlayerVersion installed = ReadInstalledVersion(registry, flavour.id);
  if (installed.IsNone()) return false;
  if (!(flavour.available > installed)) return false;
  if (installed < flavour.minimum) {
    log.Write(LogLevel::kInfo, EventText(kBelowMinimumVersion));
    return false;
  }
  log.Write(LogLevel::kInfo, EventText(kFlavourNeedsUpdate));
  return true;
}

namespace {

// Where a check ended.
enum class Ending { kRecord, kKeepTime, kStopped };

Ending CheckOnce(const UpdateCheckDeps& d, std::optional<std::uint32_t>& frequency) {
  InstallLog& log = d.log;
  const auto needs = [&](const PlayerFlavour& f) {
    return NeedsUpdate(f, d.settings, d.registry, log);
  };
  if (d.stop.StopRequested()) return Ending::kStopped;
  std::optional<FlavourSet> flavours;
  if (!d.manifests.ReadCurrentMajor(flavours, frequency)) {
    log.Write(LogLevel::kInfo, EventText(kCurrentMajorUnavailable));
    return Ending::kRecord;
  }
  d.manifests.ReadVersionDocuments(*flavours, frequency);
  if (d.stop.StopRequested()) return Ending::kStopped;
  bool any = false;
  for (const PlayerFlavour& f : *flavours) {
    if (needs(f)) {
      any = true;
      break;
    }
  }
  if (any) {
    d.manifests.ReadPatchDocuments(*flavours, needs);
    if (d.stop.StopRequested()) return Ending::kStopped;
  }

  const auto attempts = d.state.ReadUpdateAttempts();
  if (attempts && *attempts >= kAttemptLimit) {
    // kSwitchedToNotifyMode says the machine was switched to notify mode: only when it was.
    if (SetUpdateMode(d.config, log, static_cast<int>(UpdateMode::kNotify))) {
      log.Write(LogLevel::kError, EventText(kSwitchedToNotifyMode));
    } else {
      log.Write(LogLevel::kError, EventText(kNotifyModeSaveFailed));
    }
    return Ending::kRecord;
  }
  const PlayerFlavour* chosen = nullptr;
  for (const PlayerFlavour& f : *flavours) {
    if (needs(f)) {
      chosen = &f;
      break;
    }
  }
  if (!chosen) return Ending::kRecord;
  if (d.stop.StopRequested()) return Ending::kStopped;
  // Counted before the download, so that an update that never comes back (the process ended
  // in it) still counts.
  d.state.IncrementUpdateAttempts();
  const UpdateResult result = d.updater.UpdateFlavour(*chosen);
  if (result.stopped) {
    // A stop is the service going away, not a failed attempt: the count is put back.
    d.state.RestoreUpdateAttempts(attempts);
    return Ending::kStopped;
  }
  const FlavourEntries entries = EntriesFor(chosen->id);
  if (result.ok) {
    log.Write(LogLevel::kInfo, EventText(entries.success));
    // The next check is due at once: it handles the next flavour or confirms this one.
    return Ending::kKeepTime;
  }
  log.Write(LogLevel::kError, EventText(entries.failure, result.system_error));
  return Ending::kRecord;
}

}  // namespace

void RunUpdateCheck(const UpdateCheckDeps& d) {
  InstallLog& log = d.log;
  log.Write(LogLevel::kInfo, EventText(kUpdateCheckStarted));
  if (!d.settings.auto_update_disabled && d.settings.silent_update_enabled &&
      d.state.IsCheckDue()) {
    std::optional<std::uint32_t> frequency;
    Ending ending = CheckOnce(d, frequency);
    // A request that a stop cut short fails like any other; the check it ended is not one to
    // record as done.
    if (ending == Ending::kRecord && d.stop.StopRequested()) ending = Ending::kStopped;
    switch (ending) {
      case Ending::kRecord:
        d.state.RecordCheckTime(false);
        d.state.WriteCheckFrequency(frequency);
        break;
      case Ending::kKeepTime:
        break;
      case Ending::kStopped:
        // Nothing more is fetched, started or recorded: the service is going away (and may be
        // on its way to being uninstalled).
        log.Write(LogLevel::kInfo, EventText(kStopActedOn));
        break;
    }
  }
  log.Write(LogLevel::kInfo, EventText(kUpdateCheckFinished));
}

}  // namespace brivo::update
