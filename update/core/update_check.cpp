#include "update/core/update_check.h"

namespace brivo::update {

namespace {

struct FlavourEntries {
  std::int32_t success;
  std::int32_t failure;
};

FlavourEntries EntriesFor(std::int32_t id) {
  switch (id) {
    case kActiveX: return {1609, 1234};
    case kPlugin: return {1610, 1300};
    default: return {1621, 1306};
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
    log.Write(LogLevel::kInfo, EventText(1633));
    return false;
  }
  log.Write(LogLevel::kInfo, EventText(1632));
  return true;
}

void RunUpdateCheck(const UpdateCheckDeps& d) {
  InstallLog& log = d.log;
  log.Write(LogLevel::kInfo, EventText(1608));
  const auto needs = [&](const PlayerFlavour& f) {
    return NeedsUpdate(f, d.settings, d.registry, log);
  };

  if (!d.settings.auto_update_disabled && d.settings.silent_update_enabled &&
      d.state.IsCheckDue()) {
    std::optional<FlavourSet> flavours;
    std::optional<std::uint32_t> frequency;
    bool record = true;
    if (!d.manifests.ReadCurrentMajor(flavours, frequency)) {
      log.Write(LogLevel::kInfo, EventText(1432));
    } else {
      d.manifests.ReadVersionDocuments(*flavours, frequency);
      bool any = false;
      for (const PlayerFlavour& f : *flavours) {
        if (needs(f)) {
          any = true;
          break;
        }
      }
      if (any) d.manifests.ReadPatchDocuments(*flavours, needs);

      const auto attempts = d.state.ReadUpdateAttempts();
      if (attempts && *attempts >= kAttemptLimit) {
        log.Write(LogLevel::kError, EventText(1301));
        SetUpdateMode(d.config, log, static_cast<int>(UpdateMode::kNotify));
      } else {
        const PlayerFlavour* chosen = nullptr;
        for (const PlayerFlavour& f : *flavours) {
          if (needs(f)) {
            chosen = &f;
            break;
          }
        }
        if (chosen) {
          d.state.IncrementUpdateAttempts();
          const UpdateResult result = d.updater.UpdateFlavour(*chosen);
          const FlavourEntries entries = EntriesFor(chosen->id);
          if (result.ok) {
            log.Write(LogLevel::kInfo, EventText(entries.success));
            // The next check is due at once: it handles the next flavour or confirms this one.
            record = false;
          } else {
            log.Write(LogLevel::kError, EventText(entries.failure, result.system_error));
          }
        }
      }
    }
    if (record) {
      d.state.RecordCheckTime(false);
      d.state.WriteCheckFrequency(frequency);
    }
  }
  log.Write(LogLevel::kInfo, EventText(1612));
}

}  // namespace brivo::update
