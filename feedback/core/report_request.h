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
// The most requests one aggregate file is sent as: far above a real day's handful (one per
// distinct count, or per 250 messages), so that a file written to hold many distinct counts
// cannot make the sender post for hours. The rest of such a series is not sent.
inline constexpr std::size_t kMaxRequestsPerFile = 1000;

// What one request carries beside its key.
struct ReportEntry {
  std::string list;  // item names joined by "|"
  std::int32_t event1 = 0;
  std::string logs;  // messages joined by "|"
  std::int32_t event2 = 0;
};

// The requests of one aggregate entry, built one at a time as they are sent: only the current
// request's texts exist at once, and the key is never copied. `key` and `counts` must outlive
// the series.
class ReportSeries {
 public:
  ReportSeries(const UsageKey& key, const UsageCounts& counts,
               std::size_t max_requests = kMaxRequestsPerFile);
  const UsageKey& key() const { return key_; }
  // Requests the series gives, at most max_requests; none when no count is positive and there
  // is no log message.
  std::size_t size() const { return size_; }
  // Requests the whole series would have had without the bound.
  std::size_t unbounded_size() const { return unbounded_size_; }
  // The next request into `entry`; false once size() were given.
  bool Next(ReportEntry& entry);

 private:
  struct Slot {
    int item = 0;
    std::int32_t count = 0;
  };
  struct Message {
    std::uint32_t count = 0;  // groups are ordered as unsigned numbers: negative ones last
    const std::string* text = nullptr;
  };
  void FillLogs(ReportEntry& entry);

  const UsageKey& key_;
  std::vector<Slot> table_;
  std::vector<Message> messages_;
  std::size_t cursor_ = 0;
  std::size_t message_ = 0;
  std::int32_t last_step_ = 0;
  std::size_t size_ = 0;
  std::size_t unbounded_size_ = 0;
  std::size_t given_ = 0;
};

// Every request of one aggregate entry (as many as a series gives), for a caller that wants
// them all at once.
void BuildReportEntries(const UsageKey& key, const UsageCounts& counts,
                        std::vector<ReportEntry>& requests);

// The five markup characters replaced by their entities; bytes that are not well-formed UTF-8,
// and characters XML 1.0 does not allow (controls but tab, line feed and carriage return;
// U+FFFE and U+FFFF), replaced by U+FFFD, so that a document is always well-formed.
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

// The XML request document of one request of `key`'s series; every text field is escaped,
// since all of them come from reports any local process may have sent.
std::string BuildRequestDocument(const UsageKey& key, const ReportEntry& entry,
                                 const std::string& visitor_id);

}  // namespace brivo::feedback
