#pragma once
// The aggregate file: one usage aggregate entry as a human-readable text file that is both the
// queue of data waiting to be sent and the user's record of what is collected.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_aggregate.h"

namespace brivo::feedback {

// Written in front of a file once its data was accepted.
inline constexpr std::string_view kSentMarker = "#status=true\r\n";

// The largest aggregate file. The writer never goes past it: its key fields come cut to
// kMaxKeyFieldBytes (escaped, at most three bytes a byte) and the Logs line leaves out the
// messages that would not fit. A larger file was not written by this service: it is
// unreadable (and housekept with the other old files), and never read further than this.
inline constexpr std::size_t kMaxAggregateFileBytes = std::size_t{1} << 20;

// "FeedbackData" + date ("%Y-%m-%d") + "-" + sequence + ".txt".
std::string AggregateFileName(const std::string& date, std::int32_t sequence);

// The whole file: the fourteen header lines and the nine data lines, each ending in CR LF, at
// most kMaxAggregateFileBytes in all.
std::string FormatAggregateFile(const UsageKey& key, const UsageCounts& counts);

// Key fields may hold "%", CR or LF; log messages also "," and "|". Those are written as %25,
// %0D, %0A, %2C and %7C so that a value can neither split a list item nor start a new line.
// Text without them is written unchanged.
std::string EscapeKeyField(std::string_view text);
std::string EscapeLogMessage(std::string_view text);
// Decodes exactly those five sequences (either case of hex digit); any other "%" stays.
std::string UnescapeField(std::string_view text);

struct NumberedPair {
  std::int32_t number = 0;
  std::int32_t count = 0;
  bool operator==(const NumberedPair&) const = default;
};
// "MVX10|23,MVX9|1" -> (10,23), (9,1). False when an item's left side holds no digit.
bool ParseNumberedList(std::string_view value, std::vector<NumberedPair>& pairs);
// "msg|3,other|1" -> ("msg",3), ("other",1), messages unescaped. Never fails.
std::vector<std::pair<std::string, std::int32_t>> ParseLogList(std::string_view value);

enum class AggregateReadOutcome { kRead, kAlreadySent, kUnreadable };

struct AggregateFileContent {
  AggregateReadOutcome outcome = AggregateReadOutcome::kUnreadable;
  UsageKey key;
  UsageCounts counts;
};

// Reads a file back; a file larger than kMaxAggregateFileBytes is unreadable, and the reading
// stops there. Key fields and log messages longer than the extraction keeps are cut as it cuts
// them, so that a file written by hand costs no more further on than one the service wrote.
AggregateFileContent ReadAggregateFile(UserDataTree& files, const std::string& path);
// The same on text already in memory.
AggregateFileContent ParseAggregateText(std::string_view text);

}  // namespace brivo::feedback
