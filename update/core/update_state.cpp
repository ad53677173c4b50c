/*
 * Keeps the update check schedule and the count of update attempts as registry values under one
 * key, reading them from the 32-bit view. IsCheckDue compares the current file time with the last
 * recorded check plus the frequency in days. The other methods write, reset or remove those
 * values, returning false when a registry call fails.
 */
#include "update/core/update_state.h"

namespace brivo::update {

// Keeps the frequency between 1 and 3 days: 0 becomes 1, 5 becomes 3, and 2 stays 2.
std::uint32_t ClampCheckFrequency(std::uint32_t days) {
  if (days == 0) return 1;
  if (days > 3) return 3;
  return days;
}

bool UpdateState::IsCheckDue() const {
  const FileTime now = clock_.FileTimeNow();
  // A missing last-check value counts as 0, so a machine that never recorded a check is due.
  const FileTime last =
      registry_.ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck).value_or(0);
  const std::uint32_t frequency = ClampCheckFrequency(
      registry_.ReadDword(RegistryView::k32, kUpdateStateKey, kCheckFrequency).value_or(1));
  // With frequency 2 and the last check at T, the check is due only once now passes T plus two
  // days; a time exactly equal to that is not due.
  const FileTime next = last + static_cast<FileTime>(frequency) * kFileTimeDay;
  return now > next;
}

std::optional<std::uint32_t> UpdateState::ReadUpdateAttempts() const {
  return registry_.ReadDword(RegistryView::k32, kUpdateStateKey, kUpdateAttempts);
}

bool UpdateState::IncrementUpdateAttempts() {
  const auto attempts = ReadUpdateAttempts();
  // A missing count is written as 1.
  return registry_.WriteDword(kUpdateStateKey, kUpdateAttempts, attempts ? *attempts + 1 : 1);
}

bool UpdateState::RestoreUpdateAttempts(std::optional<std::uint32_t> before) {
  // An absent earlier count is written as 0 rather than deleting the value.
  return registry_.WriteDword(kUpdateStateKey, kUpdateAttempts, before.value_or(0));
}

bool UpdateState::RecordCheckTime(bool to_zero) {
  return registry_.WriteQword(kUpdateStateKey, kLastUpdateCheck,
                              to_zero ? 0 : clock_.FileTimeNow());
}

bool UpdateState::WriteCheckFrequency(std::optional<std::uint32_t> days) {
  return registry_.WriteDword(kUpdateStateKey, kCheckFrequency,
                              days ? ClampCheckFrequency(*days) : 1);
}

bool UpdateState::ResetUpdateState() {
  // Stops at the first failed write, leaving the later values as they were.
  return registry_.WriteDword(kUpdateStateKey, kUpdateAttempts, 0) && RecordCheckTime(true) &&
         WriteCheckFrequency(1);
}

bool UpdateState::DeleteUpdateState() {
  // Removes the three values before the subkey and stops at the first failure, leaving the rest in
  // place.
  if (!registry_.DeleteValue(kUpdateStateKey, kUpdateAttempts)) return false;
  if (!registry_.DeleteValue(kUpdateStateKey, kLastUpdateCheck)) return false;
  if (!registry_.DeleteValue(kUpdateStateKey, kCheckFrequency)) return false;
  return registry_.DeleteSubkey(kUpdateStateParent, kUpdateStateName);
}

}  // namespace brivo::update
