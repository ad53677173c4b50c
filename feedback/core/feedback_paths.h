#pragma once
// The naming rules of the feedback data folders, free of any file system: path joining, dated
// folder names, the application-data part, the aggregate-file age rule and the port file text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedback/core/user_data_tree.h"

namespace brivo::feedback {

// Win32 path buffers hold 260 UTF-16 units including the terminating NUL; longer paths are
// refused by every folder operation instead of being cut or overflowing.
inline constexpr std::size_t kMaxPathUnits = 260;

// The largest report file the sender reads (5 MiB + 10 KiB); larger ones are discarded unread.
inline constexpr std::uint64_t kMaxReportFileBytes = 5'253'120;

inline constexpr const char* kPortFileName = ".feedback.cfg";
// The user's feedback data folder under the player folder, and its dump folders' parent.
inline constexpr const char* kFeedbackDataFolder = "FeedbackData";
inline constexpr const char* kIntermediateFolder = "FeedbackData\\Intermediate";
// Aggregate files are named for the folder they live in.
inline constexpr const char* kAggregatePrefix = kFeedbackDataFolder;

// Joins with exactly one backslash: trailing backslashes of `head` and leading or trailing
// backslashes of `tail` are dropped; an empty part contributes nothing.
std::string JoinPath(std::string_view head, std::string_view tail);

// "%d-%m-%Y": two-digit day, two-digit month, four-digit year.
std::string DatedFolderName(int year, int month, int day);

// "Application Data" on Windows XP, else "AppData\Local" or "AppData\Roaming".
std::string ApplicationDataPart(bool windows_xp, bool enable_local_app_data);

// Windows file times: 100-ns units since 1601-01-01 UTC.
inline constexpr std::uint64_t kFileTimeDay = 864'000'000'000ULL;
inline constexpr std::uint64_t kAggregateLifetime = 7 * kFileTimeDay;

// An aggregate file expires once more than seven days have passed since the start of the UTC
// day on which it was created. A creation time in the future never expires it.
bool AggregateFileExpired(std::uint64_t now_utc, std::uint64_t created_utc);

// Entries of the feedback data folder that are aggregate files (case-sensitive prefix).
bool IsAggregateFileName(std::string_view name);

// The aggregation pass's commit record and temporaries, in the "FeedbackData" folder. None
// begins with "FeedbackData", so neither delivery nor the aggregate files' expiry takes one for
// an aggregate file; a pass leaves at most one record and one temporary per entry.
inline constexpr std::string_view kCommitRecordName = "~FeedbackDataPass.commit";
inline constexpr std::string_view kCommitRecordTempName = "~FeedbackDataPass.commit.tmp";
std::string PassTempName(std::size_t index);  // "~FeedbackDataPass-<index>.tmp", from 1
// True for each of them: what the housekeeping leaves to the pass.
bool IsPassFileName(std::string_view name);

// The temporary an aggregate file is marked sent through: "~<name>.marking". Its name does not
// begin with "FeedbackData", so the delivery pass never takes a half-written one for an
// aggregate file.
std::string MarkingTempName(const std::string& name);
// True for a name MarkingTempName gives an aggregate file.
bool IsMarkingTempName(std::string_view name);

// What housekeeping deletes from the "FeedbackData" folder: a file seven days after its creation
// day, and a marking temporary at once (only ever open while the sender marks a file, so one
// found by housekeeping was left by an interrupted marking). Never a folder, and never the
// aggregation pass's own files, however old: they are the pass's to finish or remove.
bool HousekeepingDeletes(const TreeEntry& entry, std::uint64_t now_utc);

// A dated dump folder of an earlier day: what the sender reads dumps from and housekeeping
// removes once empty. Today's is still being written to, and a link would lead the sender to
// read and delete files outside the tree.
bool IsEarlierDayFolder(const TreeEntry& entry, std::string_view today);

// "FeedbackServicePort=<port>", no line end.
std::string PortFileText(std::uint16_t port);

// The name a new port file is written under before it is renamed over ".feedback.cfg":
// "~.feedback.cfg-<unique>.tmp", a name of its own for each write, so that no leftover (nor a
// handle somebody keeps on one) can stand in its way.
std::string PortFileTempName(std::string_view unique);

}  // namespace brivo::feedback
