#include "feedback/core/report_request.h"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>

namespace brivo::feedback {
namespace {

// Item numbers: API codes 1..kApiCount, then the two script-language versions, then content
// versions 1..255.
constexpr int kQs2Item = kApiCount + 1;
constexpr int kQs3Item = kApiCount + 2;
constexpr int kFirstMvxItem = kApiCount + 3;
constexpr int kItemCount = kApiCount + 2 + kMaxMvxVersion;  // without the unused item 0

std::string ItemName(int item) {
  if (item <= kApiCount) return std::to_string(item);
  if (item == kQs2Item) return "QS2";
  if (item == kQs3Item) return "QS3";
  return "MVX" + std::to_string(item - kFirstMvxItem + 1);
}

// The length of the well-formed UTF-8 sequence at the start of `s` that XML allows, or 0.
std::size_t XmlCharLength(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80)
    return (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7F ? 0 : 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  // U+FFFE and U+FFFF are not XML characters either.
  if (lead == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) return 0;
  return length;
}

}  // namespace

ReportSeries::ReportSeries(const UsageKey& key, const UsageCounts& counts, std::size_t max_requests)
    : key_(key), table_(kItemCount) {
  for (int code = 1; code <= kApiCount; ++code)
    table_[static_cast<std::size_t>(code - 1)] = {code, counts.api[static_cast<std::size_t>(code)]};
  table_[kQs2Item - 1] = {kQs2Item, counts.qs[2]};
  table_[kQs3Item - 1] = {kQs3Item, counts.qs[3]};
  for (int v = 1; v <= kMaxMvxVersion; ++v)
    table_[static_cast<std::size_t>(kFirstMvxItem + v - 2)] = {
        kFirstMvxItem + v - 1, counts.mvx[static_cast<std::size_t>(v)]};
  // Stable, so that equal counts keep item order and a series is reproducible.
  std::stable_sort(table_.begin(), table_.end(),
                   [](const Slot& a, const Slot& b) { return a.count < b.count; });
  // Messages grouped by count; within a group they keep the log map's byte-wise order.
  messages_.reserve(counts.logs.size());
  for (const auto& [text, count] : counts.logs)
    messages_.push_back({static_cast<std::uint32_t>(count), &text});
  std::stable_sort(messages_.begin(), messages_.end(),
                   [](const Message& a, const Message& b) { return a.count < b.count; });

  // One request per distinct positive count of the table, each carrying one share of the
  // messages; the shares left over go one per request.
  std::size_t lists = 0;
  std::int32_t previous = 0;
  for (const Slot& slot : table_) {
    if (slot.count > 0 && slot.count != previous) ++lists;
    previous = slot.count;
  }
  std::size_t shares = 0;
  for (std::size_t i = 0; i < messages_.size();) {
    std::size_t end = i;
    while (end < messages_.size() && messages_[end].count == messages_[i].count) ++end;
    shares += (end - i + kMaxMessagesPerRequest - 1) / kMaxMessagesPerRequest;
    i = end;
  }
  unbounded_size_ = std::max(lists, shares);
  size_ = std::min(unbounded_size_, max_requests);
}

// The next share of messages: up to 250 of the current group.
void ReportSeries::FillLogs(ReportEntry& entry) {
  const std::uint32_t count = messages_[message_].count;
  for (std::size_t n = 0; n < kMaxMessagesPerRequest && message_ < messages_.size() &&
                          messages_[message_].count == count;
       ++n, ++message_) {
    if (n != 0) entry.logs += '|';
    entry.logs += *messages_[message_].text;
  }
  entry.event2 = static_cast<std::int32_t>(count);
}

bool ReportSeries::Next(ReportEntry& entry) {
  if (given_ >= size_) return false;
  entry = ReportEntry{};
  // Items whose count was used up (or never positive) make no request.
  while (cursor_ < table_.size() && table_[cursor_].count <= 0) ++cursor_;
  if (cursor_ < table_.size()) {
    const std::int32_t step = table_[cursor_].count;
    for (std::size_t i = cursor_; i < table_.size(); ++i) {
      if (i != cursor_) entry.list += '|';
      entry.list += ItemName(table_[i].item);
      table_[i].count -= step;  // never below 0: the table is sorted
    }
    ++cursor_;
    entry.event1 = step;
    last_step_ = step;
    if (message_ < messages_.size()) FillLogs(entry);
  } else {
    FillLogs(entry);  // only messages are left: size() counted them
    entry.event1 = last_step_;
  }
  ++given_;
  return true;
}

void BuildReportEntries(const UsageKey& key, const UsageCounts& counts,
                        std::vector<ReportEntry>& requests) {
  ReportSeries series(key, counts);
  ReportEntry entry;
  while (series.Next(entry)) requests.push_back(std::move(entry));
}

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char c = text[0];
    const std::size_t length = XmlCharLength(text);
    switch (length == 1 ? c : '\0') {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        // A byte that starts no allowed character cannot appear in the document at all, not
        // even as a character reference: one from a report would make the whole request
        // malformed. It and nothing more is replaced; the next byte is looked at anew.
        if (length == 0) {
          out += "\xEF\xBF\xBD";  // U+FFFD
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length == 0 ? 1 : length);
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

std::string BuildRequestDocument(const UsageKey& key, const ReportEntry& entry,
                                 const std::string& visitor_id) {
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
  element("brivoplayer.OS", key.OS);
  element("brivoplayer.OSType", key.OSType);
  element("brivoplayer.brivoVersion", key.BrivoVersion);
  element("brivoplayer.renderMode", key.RenderMode);
  element("brivoplayer.list", entry.list);
  element("brivoplayer.logs", entry.logs);
  xml += "</contextData>";
  xml += "<events>event1=" + std::to_string(entry.event1) +
         ",event2=" + std::to_string(entry.event2) + "</events>";
  element("userAgent", key.UserAgent);
  xml += "<linkType>o</linkType><linkName>Prototype</linkName></request>";
  return xml;
}

}  // namespace brivo::feedback
