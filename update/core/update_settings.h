#pragma once
// The update policy from tvs.cfg and the machine facts gathered at start: one record per
// process, filled before the service dispatcher starts and only read afterwards.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "update/core/install_log.h"

namespace brivo::update {

// The build's default update server host.
std::string_view DefaultServerDomain();

// The build's bound on a package's size in bytes: far above any real installer, so that a
// server that sends without end is cut off where the bytes arrive.
std::uint64_t DefaultPackageSizeLimit();

struct UpdateSettings {
  bool auto_update_disabled = false;
  bool silent_update_enabled = false;
  bool is_64bit_os = false;
  bool verbose_logging = false;
  int os_class = 1;
  std::string server_domain = std::string(DefaultServerDomain());
  std::uint64_t package_size_limit = DefaultPackageSizeLimit();
};

inline constexpr std::string_view kAutoUpdateDisable = "AutoUpdateDisable";
inline constexpr std::string_view kSilentAutoUpdateEnable = "SilentAutoUpdateEnable";
inline constexpr std::string_view kVerboseLogging = "SilentAutoUpdateVerboseLogging";
inline constexpr std::string_view kServerDomain = "SilentAutoUpdateServerDomain";
inline constexpr std::string_view kDisableAnalytics = "DisableAnalytics";

// One load of the configuration file: every key read from it comes from the same content, so
// an edit made by another program while the keys are read cannot mix old and new values.
class ConfigSnapshot {
 public:
  virtual ~ConfigSnapshot() = default;
  virtual std::string Read(std::string_view key) const = 0;
  virtual bool ReadBool(std::string_view key) const = 0;
};

// The configuration file as the update service uses it. Reads see the file afresh; Load reads
// it once for several keys; Write sets every pair and saves once. Implementations may throw
// std::bad_alloc.
class ConfigStore {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;
  virtual ~ConfigStore() = default;
  virtual std::unique_ptr<ConfigSnapshot> Load() = 0;
  virtual std::string Read(std::string_view key) = 0;
  virtual bool ReadBool(std::string_view key) = 0;
  virtual bool Write(std::span<const Entry> entries) = 0;
};

enum class UpdateMode : int { kSilent = 0, kNotify = 1, kDisable = 2 };

// Loads the file once and reads the policy keys from that one load into `settings`, and sets
// the log's verbosity. False only when memory for the configuration objects ran out (the
// caller writes kSettingsLoadNoMemory).
bool LoadUpdateSettings(ConfigStore& config, InstallLog& log, UpdateSettings& settings);

// Reads "SilentAutoUpdateEnable" afresh; kSilentUpdateEnabled when true.
bool IsSilentUpdateEnabled(ConfigStore& config, InstallLog& log);

// Writes both mode keys in one save; false (nothing written) for a mode other than 0, 1, 2.
bool SetUpdateMode(ConfigStore& config, InstallLog& log, int mode);

// "DisableAnalytics" = "1" or "0".
bool SetAnalytics(ConfigStore& config, InstallLog& log, bool disable);

// 3: NT 6.2 and later; 2: NT 6.0 and 6.1; 1: anything else.
inline constexpr std::uint32_t kPlatformWin32Nt = 2;
int OsClassFor(std::uint32_t platform, std::uint32_t major, std::uint32_t minor);

}  // namespace brivo::update
