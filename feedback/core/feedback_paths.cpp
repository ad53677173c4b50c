/*
 * Builds the feedback folders' names and paths, and decides which listed entries housekeeping
 * deletes, from strings and numbers alone without touching the file system.
 */
#include "feedback/core/feedback_paths.h"

#include <cstdio>

namespace brivo::feedback {

std::string JoinPath(std::string_view head, std::string_view tail) {
  while (!head.empty() && head.back() == '\\') head.remove_suffix(1);
  while (!tail.empty() && tail.front() == '\\') tail.remove_prefix(1);
  while (!tail.empty() && tail.back() == '\\') tail.remove_suffix(1);
  if (head.empty()) return std::string(tail);
  if (tail.empty()) return std::string(head);
  std::string out;
  out.reserve(head.size() + 1 + tail.size());
  out.append(head).append(1, '\\').append(tail);
  return out;
}

std::string DatedFolderName(int year, int month, int day) {
  char text[32];
  // Day comes first: day 5, month 1, year 2027 gives 05-01-2027.
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", day, month, year);
  return text;
}

std::string ApplicationDataPart(bool windows_xp, bool enable_local_app_data) {
  if (windows_xp) return "Application Data";
  return enable_local_app_data ? "AppData\\Local" : "AppData\\Roaming";
}

bool AggregateFileExpired(std::uint64_t now_utc, std::uint64_t created_utc) {
  // Rounds down to the UTC midnight of the creation day, so a file made at noon expires one unit
  // past seven days after that midnight, which is six and a half days after its creation.
  const std::uint64_t day_start = created_utc - created_utc % kFileTimeDay;
  // Keeps the unsigned subtraction below from wrapping when the clock reads earlier than the
  // creation day.
  if (now_utc < day_start) return false;
  return now_utc - day_start > kAggregateLifetime;
}

bool IsAggregateFileName(std::string_view name) { return name.starts_with(kAggregatePrefix); }

std::string PassTempName(std::size_t index) {
  return "~FeedbackDataPass-" + std::to_string(index) + ".tmp";
}

bool IsPassFileName(std::string_view name) { return name.starts_with("~FeedbackDataPass"); }

std::string MarkingTempName(const std::string& name) { return "~" + name + ".marking"; }

bool IsMarkingTempName(std::string_view name) {
  constexpr std::string_view kPrefix = "~FeedbackData";
  constexpr std::string_view kSuffix = ".marking";
  // The length test demands at least one character between prefix and suffix, so
  // ~FeedbackData.marking is refused.
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

bool HousekeepingDeletes(const TreeEntry& entry, std::uint64_t now_utc) {
  // Pass files are ruled out before the age test, so however old they are, they are never deleted
  // here.
  if (entry.folder || IsPassFileName(entry.name)) return false;
  return IsMarkingTempName(entry.name) || AggregateFileExpired(now_utc, entry.created);
}

bool IsEarlierDayFolder(const TreeEntry& entry, std::string_view today) {
  return entry.folder && !entry.link && entry.name != today;
}

std::string PortFileText(std::uint16_t port) {
  return "FeedbackServicePort=" + std::to_string(port);
}

std::string PortFileTempName(std::string_view unique) {
  return "~" + std::string(kPortFileName) + "-" + std::string(unique) + ".tmp";
}

}  // namespace brivo::feedback
