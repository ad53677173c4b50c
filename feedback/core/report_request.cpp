#include "feedback/core/report_request.h"

#include <algorithm>
#include <array>
#include <map>
#include <random>

namespace brivo::feedback {
namespace {

// Item numbers: API codes 1..kApiCount, then the two script-language versions, then content
// versions 1..255.
constexpr int kQs2Item = kApiCount + 1;
constexpr int kQs3Item = kApiCount + 2;
constexpr int kFirstMvxItem = kApiCount + 3;
constexpr int kItemCount = kApiCount + 2 + kMaxMvxVersion;  // without the unused item 0

struct Slot {
  int item = 0;
  std::int32_t count = 0;
};

std::string ItemName(int item) {
  if (item <= kApiCount) return std::to_string(item);
  if (item == kQs2Item) return "QS2";
  if (item == kQs3Item) return "QS3";
  return "MVX" + std::to_string(item - kFirstMvxItem + 1);
}

ReportEntry EntryFor(const UsageKey& key) {
  ReportEntry entry;
  entry.OS = key.OS;
  entry.OSType = key.OSType;
  entry.BrivoVersion = key.BrivoVersion;
  entry.RenderMode = key.RenderMode;
  entry.UserAgent = key.UserAgent;
  return entry;
}

}  // namespace

void BuildReportEntries(const UsageKey& key, const UsageCounts& counts,
                        std::vector<ReportEntry>& requests) {
  std::array<Slot, kItemCount> table;
  for (int code = 1; code <= kApiCount; ++code)
    table[static_cast<std::size_t>(code - 1)] = {code, counts.api[static_cast<std::size_t>(code)]};
  table[kQs2Item - 1] = {kQs2Item, counts.qs[2]};
  table[kQs3Item - 1] = {kQs3Item, counts.qs[3]};
  for (int v = 1; v <= kMaxMvxVersion; ++v)
    table[static_cast<std::size_t>(kFirstMvxItem + v - 2)] = {kFirstMvxItem + v - 1,
                                                             counts.mvx[static_cast<std::size_t>(v)]};
  // Stable, so that equal counts keep item order and a series is reproducible.
  std::stable_sort(table.begin(), table.end(),
                   [](const Slot& a, const Slot& b) { return a.count < b.count; });

  // Messages grouped by count, the counts ordered as unsigned numbers (negative ones last).
  std::map<std::uint32_t, std::vector<const std::string*>> groups;
  for (const auto& [message, count] : counts.logs)
    groups[static_cast<std::uint32_t>(count)].push_back(&message);
  auto group = groups.begin();
  std::size_t message = 0;
  auto fill_logs = [&](ReportEntry& entry) {
    const auto& messages = group->second;
    const std::size_t end = std::min(messages.size(), message + kMaxMessagesPerRequest);
    for (std::size_t i = message; i < end; ++i) {
      if (i != message) entry.logs += '|';
      entry.logs += *messages[i];
    }
    entry.event2 = static_cast<std::int32_t>(group->first);
    message = end;
    if (message == messages.size()) {
      ++group;
      message = 0;
    }
  };

  std::size_t cursor = 0;
  std::int32_t last_step = 0;
  while (cursor < table.size() || group != groups.end()) {
    ReportEntry entry = EntryFor(key);
    if (cursor < table.size()) {
      const std::int32_t step = table[cursor].count;
      if (step <= 0) {
        ++cursor;
        continue;
      }
      for (std::size_t i = cursor; i < table.size(); ++i) {
        if (i != cursor) entry.list += '|';
        entry.list += ItemName(table[i].item);
        table[i].count -= step;  // never below 0: the table is sorted
      }
      ++cursor;
      entry.event1 = step;
      last_step = step;
      if (group != groups.end()) fill_logs(entry);
    } else {
      fill_logs(entry);
      entry.event1 = last_step;
    }
    requests.push_back(std::move(entry));
  }
}

void BuildReportEntries(const UsageAggregate& aggregate, std::vector<ReportEntry>& requests) {
  for (const auto& [key, counts] : aggregate.entries()) BuildReportEntries(key, counts, requests);
}

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t':
      case '\n':
      case '\r': out += c; break;
      default:
        // Other control characters cannot appear in an XML 1.0 document at all, not even as
        // character references: one from a report would make the whole request malformed.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
          out += "\xEF\xBF\xBD";  // U+FFFD
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string RandomVisitorIds::NewVisitorId() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t r = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

std::string BuildRequestDocument(const ReportEntry& entry, const std::string& visitor_id) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><sc_Xml_Ver>1.0</sc_Xml_Ver>"
      "<reportSuiteID>aivelmontbrivoskiffprod</reportSuiteID>";
  auto element = [&xml](std::string_view name, std::string_view text) {
    xml.append("<").append(name).append(">");
    xml.append(EscapeXmlText(text));
    xml.append("</").append(name).append(">");
  };
  element("visitorID", visitor_id);
  xml += "<contextData>";
  element("brivoplayer.OS", entry.OS);
  element("brivoplayer.OSType", entry.OSType);
  element("brivoplayer.brivoVersion", entry.BrivoVersion);
  element("brivoplayer.renderMode", entry.RenderMode);
  element("brivoplayer.list", entry.list);
  element("brivoplayer.logs", entry.logs);
  xml += "</contextData>";
  xml += "<events>event1=" + std::to_string(entry.event1) + ",event2=" +
         std::to_string(entry.event2) + "</events>";
  element("userAgent", entry.UserAgent);
  xml += "<linkType>o</linkType><linkName>Prototype</linkName></request>";
  return xml;
}

}  // namespace brivo::feedback
