/*
 * Turns one usage entry into a text file and reads such files back. FormatAggregateFile writes a
 * fixed comment header, five key lines and four list lines, escaping key fields and log messages
 * and trimming the Logs line so the file stays within kMaxAggregateFileBytes. ParseAggregateText
 * and ReadAggregateFile cut their input into lines and feed an AggregateParser. The first line
 * goes to FirstLine, which needs a leading "#" and spots the sent marker; every later line goes to
 * Line, which fills the key and counts; Finish then settles the outcome. Any failure resets what
 * was read, so a caller gets either a whole file's content or an empty, unreadable result.
 */
#include "feedback/core/aggregate_file.h"

#include <algorithm>
#include <array>
#include <limits>

#include "feedback/core/feedback_paths.h"

namespace brivo::feedback {
namespace {

// Every written line ends with this pair, but the readers also accept bare LF ends, because
// WithoutCr drops a trailing CR before parsing.
constexpr std::string_view kLineEnd = "\r\n";

// Key fields are cut at extraction; escaped they grow at most threefold, and the header, five
// key lines and the three numbered lists (under 10 KiB) fit far below the file's limit.
static_assert(2048 + 5 * (3 * kMaxKeyFieldBytes + 16) + 10 * 1024 < kMaxAggregateFileBytes / 2,
              "every key the extraction can produce fits a file with room for its logs");

// Built on the first call and kept in a function-local static, so every file starts with the same
// bytes; the test's spelled-out copy pins it at 1110 bytes.
const std::string& Header() {
  static const std::string header = [] {
    // Continuation prefix: "#", four tabs, then ten spaces, so indented example lines line up
    // under the description column.
    const std::string tabs4 = "#\t\t\t\t" + std::string(10, ' ');
    const std::array<std::string, 14> lines = {
        "# Following anonymous information is being collected from your machine.",
        "# OS, OSType \t\t\t- Operating System details",
        "# UserAgent \t\t\t- Browser details",
        "# BrivoVersion \t\t\t- Installed Brivo Player version",
        "# RenderMode \t\t\t- Represents the render mode of the MVX content.",
        "# MVXVersions \t\t\t- It is the list of MVX Versions played in browser and their count.",
        "#" + std::string(25, ' ') +
            "e.g. MVX10|23 means that MVX file having version 10 have been played 23 times.",
        "# QSVersions\t\t\t- It is the list of Quill Script Versions associated to MVX files "
        "and their count.",
        tabs4 +
            "e.g. QS2|10 means MVX file having Quill Script Version 2 have been played 10 "
            "times.",
        "# APIList" + std::string(15, ' ') +
            "- The API List represents the collated API and its count in all played MVX files.",
        tabs4 + "API names have been encoded to reduce the network traffic.",
        tabs4 + "e.g. brivo.display3D::Context3D will be encoded as 17.",
        "# Logs" + std::string(18, ' ') + "- Logs captured from runtime while the mvx is running ",
        std::string(115, '#'),
    };
    std::string text;
    for (const auto& line : lines) text.append(line).append(kLineEnd);
    return text;
  }();
  return header;
}

// Percent is always encoded, so a literal escape in the text survives: "%2C" is written "%252C",
// and UnescapeField decodes "%25" and copies "2C", which gives "%2C" back. Comma and bar are
// encoded only in log messages, because key lines are never split into items. The reserve is only
// a lower bound, since each escaped byte grows to three.
std::string Escape(std::string_view text, bool log_message) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case ',':
        if (log_message) {
          out += "%2C";
          break;
        }
        out += c;
        break;
      case '|':
        if (log_message) {
          out += "%7C";
          break;
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Plain decimal; a negative count is written with its "-" and LeadingInteger reads it back with
// its sign.
void AppendNumber(std::string& out, std::int64_t v) { out += std::to_string(v); }

void AppendLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append("=").append(value).append(kLineEnd);
}

// Trims space, tab and LF at both ends but not CR, which WithoutCr has already removed; an
// all-blank input gives an empty view. The result points into `s`, so the caller's text must
// outlive it.
std::string_view Strip(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading signed decimal of `s` (after optional blanks and sign), clamped to 32 bits; -1 when
// there is none.
std::int32_t LeadingInteger(std::string_view s) {
  // Traces: "  -12x" gives -12, "x" and "" give -1, and "-1" also gives -1, so a missing number
  // and a written -1 read the same.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !IsDigit(s[i])) return -1;
  std::int64_t v = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    // Pinning at 2^31 stops v from growing on later digits, so "99999999999" never overflows 64
    // bits. That one value then becomes INT32_MIN after negation, or INT32_MAX after the positive
    // clamp.
    if (v > std::numeric_limits<std::int32_t>::max()) v = std::int64_t{1} << 31;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Splits at `separator`; a trailing separator adds no item.
std::vector<std::string_view> SplitItems(std::string_view value) {
  // An empty value gives no items, and "a,,b" or ",a" give an empty item, which ParseNumberedList
  // then refuses for having no digit.
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (start < value.size()) {
    const std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) {
      items.push_back(value.substr(start));
      break;
    }
    items.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// Both sides stripped; an item without "|" has two empty sides.
std::pair<std::string_view, std::string_view> SplitPair(std::string_view item) {
  // Splits at the first bar, so in "a|b|c" the right side is "b|c" and LeadingInteger reads only
  // the b. The writer escapes bars inside messages, so in its own items the count's bar is the
  // only one.
  const std::size_t bar = item.find('|');
  if (bar == std::string_view::npos) return {};
  return {Strip(item.substr(0, bar)), Strip(item.substr(bar + 1))};
}

// Splits at the first "=", so a value may hold "=": "UserAgent=a=b" gives "a=b". A line without
// "=" gives an empty name, which Line skips.
std::pair<std::string_view, std::string_view> SplitLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return {Strip(line.substr(0, eq)), Strip(line.substr(eq + 1))};
}

// Calls add(message, count) for each item of a log list, in order.
template <class Add>
void ForEachLogItem(std::string_view value, Add&& add) {
  // Walks the value in place, without an item vector. An empty value makes no call, while an empty
  // item between commas calls add("", -1); a trailing comma adds nothing, because start then
  // equals the size.
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const auto [left, right] = SplitPair(value.substr(start, comma - start));
    add(UnescapeField(left), LeadingInteger(right));
    start = comma + 1;
  }
}

// Either letter case counts; -1 marks a byte that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Feeds the parser line by line: the first line, then every later one.
class AggregateParser {
 public:
  // Returns false once the outcome is settled (already sent or unreadable).
  bool FirstLine(std::string_view line) {
    // An empty first line fails here too, which is how an empty file becomes unreadable.
    if (line.empty() || line[0] != '#') return Fail();
    // The text after "#" is split and stripped, so "# status = true " also reads as the sent
    // marker.
    const auto [name, value] = SplitLine(line.substr(1));
    if (name == "status" && value == "true") {
      // Returning false makes the caller stop reading; content_ holds no key or counts, and Finish
      // keeps this outcome.
      content_.outcome = AggregateReadOutcome::kAlreadySent;
      return false;
    }
    // Any other first line, "#status=false" or a header line alike, is accepted without being
    // parsed as data.
    return true;
  }

  bool Line(std::string_view line) {
    // Lines starting with "#" count as header only until the first line that does not; after that,
    // "#OSType=y" is an unknown name and fails the file.
    if (in_header_ && !line.empty() && line[0] == '#') return true;
    in_header_ = false;
    const auto [name, value] = SplitLine(line);
    UsageKey& key = content_.key;
    UsageCounts& counts = content_.counts;
    std::vector<NumberedPair> pairs;
    // Blank lines, lines without "=" and lines like "=x" are skipped rather than refused.
    if (name.empty()) return true;
    if (name == "OS") {
      // A repeated key name overwrites the earlier value.
      key.OS = KeyField(value);
    } else if (name == "OSType") {
      key.OSType = KeyField(value);
    } else if (name == "UserAgent") {
      key.UserAgent = KeyField(value);
    } else if (name == "BrivoVersion") {
      key.BrivoVersion = KeyField(value);
    } else if (name == "RenderMode") {
      key.RenderMode = KeyField(value);
    } else if (name == "MVXVersions") {
      if (!ParseNumberedList(value, pairs)) return Fail();
      // Numbers outside 1..kMaxMvxVersion are dropped silently, and a repeated number keeps its
      // last count, because it assigns rather than adds.
      for (const auto& p : pairs)
        if (p.number >= 1 && p.number <= kMaxMvxVersion)
          counts.mvx[static_cast<std::size_t>(p.number)] = p.count;
    } else if (name == "QSVersions") {
      if (!ParseNumberedList(value, pairs)) return Fail();
      for (const auto& p : pairs)
        if (p.number == 2 || p.number == 3) counts.qs[static_cast<std::size_t>(p.number)] = p.count;
    } else if (name == "APIList") {
      if (!ParseNumberedList(value, pairs)) return Fail();
      for (const auto& p : pairs)
        if (p.number >= 1 && p.number <= kApiCount)
          counts.api[static_cast<std::size_t>(p.number)] = p.count;
    } else if (name == "Logs") {
      // Straight into the map: a list of pairs beside it would double the memory of a long line.
      ForEachLogItem(value, [&](std::string message, std::int32_t count) {
        // The cut is applied before the lookup, so two messages that match up to the cut land on
        // one entry.
        message.resize(CutText(message, kMaxLogMessageBytes).size());
        auto [it, inserted] = counts.logs.try_emplace(std::move(message), count);
        // A repeated message adds its count through AddCount, so "m|2,m|3" reads as 5.
        if (!inserted) it->second = AddCount(it->second, count);
      });
    } else {
      // One unknown name makes the whole file unreadable.
      return Fail();
    }
    return true;
  }

  // Decodes first and cuts afterwards, so the cut counts decoded bytes, as the extraction's own
  // cut does.
  static std::string KeyField(std::string_view value) {
    std::string field = UnescapeField(value);
    field.resize(CutText(field, kMaxKeyFieldBytes).size());
    return field;
  }

  // Yields kRead only when nothing failed and the marker was not seen; after a Fail the outcome
  // stays at the default kUnreadable. It moves content_ out, so it is meant to be called once.
  AggregateFileContent Finish() {
    if (!failed_ && content_.outcome != AggregateReadOutcome::kAlreadySent)
      content_.outcome = AggregateReadOutcome::kRead;
    return std::move(content_);
  }

 private:
  // Clearing content_ keeps a half-read key or count from leaking into an unreadable result.
  bool Fail() {
    failed_ = true;
    content_ = AggregateFileContent{};
    return false;
  }

  AggregateFileContent content_;
  // Stays true until the first line after the first one that does not start with "#".
  bool in_header_ = true;
  bool failed_ = false;
};

// Text-mode line ends: "\r\n" reads as one line break.
std::string_view WithoutCr(std::string_view line) {
  // Removes only one trailing CR, so "\r\n" and "\n" ends read alike.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// The date goes in exactly as given and the sequence in decimal: a date D with sequence 3 gives
// "FeedbackDataD-3.txt".
std::string AggregateFileName(const std::string& date, std::int32_t sequence) {
  return "FeedbackData" + date + "-" + std::to_string(sequence) + ".txt";
}

// Key fields keep commas and bars, since a key line is never split into items.
std::string EscapeKeyField(std::string_view text) { return Escape(text, false); }
std::string EscapeLogMessage(std::string_view text) { return Escape(text, true); }

std::string UnescapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Lower- and upper-case hex both decode, so "%2c" gives ",", while "%zz" and a lone "%" at the
  // end are copied as they are.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        const char c = static_cast<char>(hi * 16 + lo);
        // Only the five bytes Escape produces are decoded, so text the writer left alone, such as
        // "%41", comes back unchanged.
        if (c == '%' || c == '\r' || c == '\n' || c == ',' || c == '|') {
          out += c;
          i += 2;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

std::string FormatAggregateFile(const UsageKey& key, const UsageCounts& counts) {
  // Key lines follow a fixed file order (OS, OSType, UserAgent, BrivoVersion, RenderMode), and
  // each list follows in ascending number order, whatever order the counts were filled in.
  std::string out = Header();
  AppendLine(out, "OS", EscapeKeyField(key.OS));
  AppendLine(out, "OSType", EscapeKeyField(key.OSType));
  AppendLine(out, "UserAgent", EscapeKeyField(key.UserAgent));
  AppendLine(out, "BrivoVersion", EscapeKeyField(key.BrivoVersion));
  AppendLine(out, "RenderMode", EscapeKeyField(key.RenderMode));

  std::string list;
  for (int v = 1; v <= kMaxMvxVersion; ++v) {
    const std::int32_t count = counts.mvx[static_cast<std::size_t>(v)];
    // Zero and negative counts are left out, so after rereading they come back as 0.
    if (count <= 0) continue;
    if (!list.empty()) list += ',';
    list += "MVX";
    AppendNumber(list, v);
    list += '|';
    AppendNumber(list, count);
  }
  // An empty list still writes its "MVXVersions=" line, so every file has all nine data lines.
  AppendLine(out, "MVXVersions", list);

  list.clear();
  for (int v = 2; v <= 3; ++v) {
    const std::int32_t count = counts.qs[static_cast<std::size_t>(v)];
    if (count <= 0) continue;
    if (!list.empty()) list += ',';
    list += "QS";
    AppendNumber(list, v);
    list += '|';
    AppendNumber(list, count);
  }
  AppendLine(out, "QSVersions", list);

  list.clear();
  for (int code = 1; code <= kApiCount; ++code) {
    const std::int32_t count = counts.api[static_cast<std::size_t>(code)];
    if (count <= 0) continue;
    if (!list.empty()) list += ',';
    AppendNumber(list, code);
    list += '|';
    AppendNumber(list, count);
  }
  AppendLine(out, "APIList", list);

  list.clear();
  // Only a flood of distinct messages, far beyond any player's day, reaches the file's limit;
  // the messages that would take it past are left out, so the reader never refuses a file this
  // writer made.
  constexpr std::string_view kLogsName = "Logs";
  // Counts everything already written plus the "Logs=" name and its CR LF, so the budget is what
  // is left for the list itself.
  const std::size_t used = out.size() + kLogsName.size() + 1 + kLineEnd.size();
  // The min keeps the subtraction from wrapping; if the key and lists alone used up the limit, the
  // budget is zero and every message is left out.
  const std::size_t budget = kMaxAggregateFileBytes - std::min(used, kMaxAggregateFileBytes);
  std::string item;
  for (const auto& [message, count] : counts.logs) {
    item.clear();
    // The separating comma is part of the item, so the budget check includes it.
    if (!list.empty()) item += ',';
    item += EscapeLogMessage(message);
    item += '|';
    AppendNumber(item, count);
    // list never grows past budget, so the subtraction cannot wrap. A message that does not fit is
    // skipped, not the end of the list: with a budget of 100, a list of 90 and an item of 12, the
    // item is left out, but a later item of 8 still goes in.
    if (item.size() > budget - list.size()) continue;
    list += item;
  }
  AppendLine(out, kLogsName, list);
  return out;
}

bool ParseNumberedList(std::string_view value, std::vector<NumberedPair>& pairs) {
  // On false, pairs holds the items read before the failing one.
  pairs.clear();
  for (std::string_view item : SplitItems(value)) {
    const auto [left, right] = SplitPair(item);
    // The number runs from the first digit to the last: "MVX10" gives "10". For "1a2" the span is
    // "1a2", and LeadingInteger stops at the letter and gives 1.
    const std::size_t first = left.find_first_of("0123456789");
    if (first == std::string_view::npos) return false;
    const std::size_t last = left.find_last_of("0123456789");
    pairs.push_back({LeadingInteger(left.substr(first, last - first + 1)), LeadingInteger(right)});
  }
  return true;
}

// Unlike the parser's Logs branch, this neither cuts messages nor merges repeated ones.
std::vector<std::pair<std::string, std::int32_t>> ParseLogList(std::string_view value) {
  std::vector<std::pair<std::string, std::int32_t>> pairs;
  ForEachLogItem(value, [&](std::string message, std::int32_t count) {
    pairs.emplace_back(std::move(message), count);
  });
  return pairs;
}

AggregateFileContent ParseAggregateText(std::string_view text) {
  // Checked before any line is read, so an oversized text is unreadable whatever its first line
  // says.
  if (text.size() > kMaxAggregateFileBytes) return AggregateFileContent{};
  AggregateParser parser;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line end is still parsed; a text ending in LF produces no empty line
    // after it.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = WithoutCr(text.substr(start, end - start));
    start = end + 1;
    const bool go_on = first ? parser.FirstLine(line) : parser.Line(line);
    first = false;
    if (!go_on) return parser.Finish();
  }
  // An empty text never reaches FirstLine in the loop, so it is called here with an empty line and
  // fails.
  if (first) parser.FirstLine({});  // an empty file does not begin with "#"
  return parser.Finish();
}

AggregateFileContent ReadAggregateFile(UserDataTree& files, const std::string& path) {
  OpenStatus status = OpenStatus::kFailed;
  auto reader = files.OpenRead(path, status);
  // A file that cannot be opened is unreadable, as is an empty or foreign one.
  if (!reader) return AggregateFileContent{};
  AggregateParser parser;
  bool first = true;
  // A line is never cut into pieces; a file larger than any the writer makes ends the reading.
  std::size_t total = 0;
  std::string line;
  // Bytes are read in 64 KiB pieces; a line may span many of them.
  std::array<char, 64 * 1024> buffer;
  auto feed = [&](std::string_view complete) {
    const bool go_on =
        first ? parser.FirstLine(WithoutCr(complete)) : parser.Line(WithoutCr(complete));
    first = false;
    return go_on;
  };
  for (;;) {
    const std::size_t n = reader->Read(buffer.data(), buffer.size());
    if (n == 0) break;
    // The total is checked before the piece is parsed, so the first read that carries it past
    // kMaxAggregateFileBytes ends the reading.
    total += n;
    if (total > kMaxAggregateFileBytes) return AggregateFileContent{};
    std::string_view chunk(buffer.data(), n);
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // The piece's unfinished line is carried over, so the next piece completes it.
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (!feed(line)) return parser.Finish();
      line.clear();
    }
  }
  // A read error throws away everything parsed so far.
  if (reader->Failed()) return AggregateFileContent{};
  // Feeds a last line without LF; for an empty file it feeds an empty line, so FirstLine fails
  // exactly as in ParseAggregateText.
  if (!line.empty() || first) {
    if (!feed(line)) return parser.Finish();
  }
  return parser.Finish();
}

}  // namespace brivo::feedback
