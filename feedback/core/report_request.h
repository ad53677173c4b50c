#pragma once
// An aggregate as a series of analytics requests: every request names a set of items and
// carries in event1 how many more times each was seen, so that event1 summed over the requests
// naming an item equals its count; log messages travel alongside, up to 250 per request, with
// their shared count in event2.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/core/usage_aggregate.h"

namespace brivo::feedback {

inline constexpr std::size_t kMaxMessagesPerRequest = 250;

struct ReportEntry {
  std::string OS;
  std::string OSType;
  std::string BrivoVersion;
  std::string RenderMode;
  std::string list;  // item names joined by "|"
  std::int32_t event1 = 0;
  std::string logs;  // messages joined by "|"
  std::int32_t event2 = 0;
  std::string UserAgent;
};

// Appends the requests of one aggregate entry. Nothing when no count is positive and there is
// no log message.
void BuildReportEntries(const UsageKey& key, const UsageCounts& counts,
                        std::vector<ReportEntry>& requests);
// Every entry of the aggregate, in key order.
void BuildReportEntries(const UsageAggregate& aggregate, std::vector<ReportEntry>& requests);

// The five markup characters replaced by their entities.
std::string EscapeXmlText(std::string_view text);

// Where visitor identifiers come from: a fresh one for every document, never stored.
class VisitorIdSource {
 public:
  virtual ~VisitorIdSource() = default;
  // 36 characters: lower-case hex digits in groups of 8-4-4-4-12.
  virtual std::string NewVisitorId() = 0;
};

// Random (version 4) UUIDs from the system's random device.
class RandomVisitorIds : public VisitorIdSource {
 public:
  std::string NewVisitorId() override;
};

// The XML request document; every text field is escaped, since all of them come from reports
// any local process may have sent.
std::string BuildRequestDocument(const ReportEntry& entry, const std::string& visitor_id);

}  // namespace brivo::feedback
