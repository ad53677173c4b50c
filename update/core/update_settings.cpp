/*
 * Reads the update policy from the configuration file into an UpdateSettings record, writes the
 * mode and analytics keys back, and maps OS version numbers to a class. LoadUpdateSettings takes
 * one snapshot and reads every policy key from it, logging each result, while the other calls go
 * to the store directly. The store calls turn std::bad_alloc into a false result, and the two
 * setters share WriteEntries for that.
 */
#include "update/core/update_settings.h"

#include <array>
#include <new>

#include "update/core/event_codes.h"
#include "update/core/utf16.h"

#ifndef BRIVO_UPDATE_SERVER_DOMAIN
#error "BRIVO_UPDATE_SERVER_DOMAIN must name the default update server host"
#endif
#ifndef BRIVO_PACKAGE_SIZE_LIMIT
#error "BRIVO_PACKAGE_SIZE_LIMIT must give the largest package size in bytes"
#endif

namespace brivo::update {

namespace {

// What MultiByteToWideChar reports for text that is not UTF-8.
constexpr std::uint32_t kErrorNoUnicodeTranslation = 1113;

}  // namespace

// Both defaults come from build macros; the #error checks above stop any build that leaves either
// one undefined.
std::string_view DefaultServerDomain() { return BRIVO_UPDATE_SERVER_DOMAIN; }

std::uint64_t DefaultPackageSizeLimit() { return BRIVO_PACKAGE_SIZE_LIMIT; }

// Returns false when Load gives no snapshot or memory runs out; other exceptions pass through. On
// a successful load the two mode flags are overwritten, while verbosity and host change only when
// their keys say so.
bool LoadUpdateSettings(ConfigStore& config, InstallLog& log, UpdateSettings& settings) {
  try {
    const std::unique_ptr<ConfigSnapshot> file = config.Load();
    if (!file) return false;
    // Verbosity is only ever switched on here, so a value the caller set earlier survives a false
    // key. It is set before any entry is written so that the info entries below are not filtered.
    if (file->ReadBool(kVerboseLogging)) {
      settings.verbose_logging = true;
      log.SetVerbose(true);
    }
    std::string domain = file->Read(kServerDomain);
    // An empty or missing key skips this block and leaves server_domain as it was.
    if (!domain.empty()) {
      if (Utf8ToUtf16(domain)) {
        settings.server_domain = std::move(domain);
      } else {
        // A host that fails UTF-8 conversion is dropped, keeping the earlier host, and is logged
        // as an error carrying kErrorNoUnicodeTranslation.
        log.Write(LogLevel::kError, EventText(kServerDomainNotUtf8, kErrorNoUnicodeTranslation));
      }
      // Reached on both paths, so after a rejected host the info entry names the host still in
      // use; an empty value left by the caller is replaced by the build default instead.
      if (!settings.server_domain.empty()) {
        log.Write(LogLevel::kInfo, EventText(kServerDomainConfigured, settings.server_domain));
      } else {
        settings.server_domain = std::string(DefaultServerDomain());
      }
    }
    settings.auto_update_disabled = file->ReadBool(kAutoUpdateDisable);
    log.Write(LogLevel::kInfo, EventText(settings.auto_update_disabled ? kAutoUpdateDisableTrue
                                                                       : kAutoUpdateDisableFalse));
    settings.silent_update_enabled = file->ReadBool(kSilentAutoUpdateEnable);
    log.Write(LogLevel::kInfo, EventText(settings.silent_update_enabled
                                             ? kSilentAutoUpdateEnableTrue
                                             : kSilentAutoUpdateEnableFalse));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Reads the key straight from the store rather than from a snapshot, so each call sees the file as
// it is at that moment.
bool IsSilentUpdateEnabled(ConfigStore& config, InstallLog& log) {
  try {
    const bool enabled = config.ReadBool(kSilentAutoUpdateEnable);
    if (enabled) log.Write(LogLevel::kInfo, EventText(kSilentUpdateEnabled));
    return enabled;
  } catch (const std::bad_alloc&) {
    log.Write(LogLevel::kWarning, EventText(kSilentQueryNoMemory));
    return false;
  }
}

namespace {

// Only an out-of-memory throw writes the warning entry; a Write that returns false is passed back
// with nothing logged.
bool WriteEntries(ConfigStore& config, InstallLog& log, std::span<const ConfigStore::Entry> e) {
  try {
    return config.Write(e);
  } catch (const std::bad_alloc&) {
    log.Write(LogLevel::kWarning, EventText(kModeSettingsNoMemory));
    return false;
  }
}

}  // namespace

// mode arrives as a plain int, so any value outside the three enumerators, such as 3 or -1,
// returns false before anything is written.
bool SetUpdateMode(ConfigStore& config, InstallLog& log, int mode) {
  std::string_view silent;
  std::string_view disable;
  switch (mode) {
    case static_cast<int>(UpdateMode::kSilent):
      silent = "1";
      disable = "0";
      break;
    case static_cast<int>(UpdateMode::kNotify):
      silent = "0";
      disable = "0";
      break;
    case static_cast<int>(UpdateMode::kDisable):
      silent = "0";
      disable = "1";
      break;
    default:
      return false;
  }
  // Both keys go in one Write call so the store saves them together; for kNotify both values are
  // "0".
  const std::array<ConfigStore::Entry, 2> entries{{{kSilentAutoUpdateEnable, silent},
                                                   {kAutoUpdateDisable, disable}}};
  return WriteEntries(config, log, entries);
}

bool SetAnalytics(ConfigStore& config, InstallLog& log, bool disable) {
  const std::array<ConfigStore::Entry, 1> entries{{{kDisableAnalytics, disable ? "1" : "0"}}};
  return WriteEntries(config, log, entries);
}

// Worked cases: platform 2 with version 6.1 gives 2, with 6.2 or 10.0 gives 3, and with 5.1 gives
// 1; any other platform gives 1 whatever the version.
int OsClassFor(std::uint32_t platform, std::uint32_t major, std::uint32_t minor) {
  if (platform != kPlatformWin32Nt) return 1;
  if (major > 6 || (major == 6 && minor >= 2)) return 3;
  if (major == 6) return 2;
  return 1;
}

}  // namespace brivo::update
