#pragma once
// The update service's own progress, kept in the registry across runs: when it last checked,
// how many days between checks, how many update attempts since the last reset.
#include <cstdint>
#include <optional>

#include "update/core/clock.h"
#include "update/core/registry.h"

namespace brivo::update {

inline constexpr std::string_view kUpdateStateParent = "SOFTWARE\\Tessaline";
inline constexpr std::string_view kUpdateStateName = "BrivoPlayerSAU";
inline constexpr std::string_view kUpdateStateKey = "SOFTWARE\\Tessaline\\BrivoPlayerSAU";
inline constexpr std::string_view kLastUpdateCheck = "LastUpdateCheck";
inline constexpr std::string_view kCheckFrequency = "CheckFrequency";
inline constexpr std::string_view kUpdateAttempts = "UpdateAttempts";

// Days between checks, kept to 1-3.
std::uint32_t ClampCheckFrequency(std::uint32_t days);

class UpdateState {
 public:
  UpdateState(Registry& registry, const Clock& clock) : registry_(registry), clock_(clock) {}

  // Due when now is strictly later than the last check plus the interval (unsigned 64-bit).
  bool IsCheckDue() const;
  std::optional<std::uint32_t> ReadUpdateAttempts() const;
  bool IncrementUpdateAttempts();
  // Puts back the count read before an increment (absent is stored as 0).
  bool RestoreUpdateAttempts(std::optional<std::uint32_t> before);
  bool RecordCheckTime(bool to_zero);
  bool WriteCheckFrequency(std::optional<std::uint32_t> days);
  // A fresh installation: attempts 0, then last check 0, then frequency 1, each only if the
  // one before was stored.
  bool ResetUpdateState();
  // Removes the three values, then the key; stops at the first failure, so a key without
  // "UpdateAttempts" is left alone entirely.
  bool DeleteUpdateState();

 private:
  Registry& registry_;
  const Clock& clock_;
};

}  // namespace brivo::update
