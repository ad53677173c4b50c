/*
 * Parses the bytes of an install log back into records plus a list of problems. ParseInstallLog
 * first checks the file as a whole (8-bit text, odd length, byte-order mark), then decodes
 * UTF-16LE units and splits them at CR LF. Each line, converted to UTF-8, goes to ParseLine, which
 * reads the unpadded time, the bracketed level word and an optional leading decimal code. A line
 * that fails is reported with its 1-based number and skipped, so one bad line never stops the
 * rest.
 */
#include "update/core/install_log_reader.h"

#include <cstdio>

#include "update/core/utf16.h"

namespace brivo::update {

std::optional<LogLevel> LevelFromWord(std::string_view word) {
  if (word == "info") return LogLevel::kInfo;
  if (word == "warning") return LogLevel::kWarning;
  if (word == "error") return LogLevel::kError;
  return std::nullopt;
}

std::string FormatTime(const UtcTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.milliseconds);
  return buf;
}

namespace {

// A decimal number of at most `max_digits` digits, ending at `stop`; advances `pos`.
bool Number(std::string_view s, std::size_t& pos, char stop, int max_digits, int& value) {
  // The digit cap keeps `value` from overflowing, since five digits reach at most 99999. The stop
  // character must come right after the digits, so "99999999999-3" fails: the sixth character is
  // '9', not '-'.
  int digits = 0;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < max_digits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0 || pos >= s.size() || s[pos] != stop) return false;
  ++pos;
  return true;
}

bool InRange(const UtcTime& t) {
  // The day is checked against 31 whatever the month, and a second of 60 is allowed. The year is
  // not checked, and no field can be negative because Number reads digits only.
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 60 && t.milliseconds <= 999;
}

std::optional<LogRecord> ParseLine(std::string_view line) {
  LogRecord r;
  std::size_t pos = 0;
  UtcTime& t = r.time;
  // The field order and separators mirror FormatLogLine, down to the space that ends the
  // milliseconds before '['.
  if (!Number(line, pos, '-', 5, t.year) || !Number(line, pos, '-', 2, t.month) ||
      !Number(line, pos, '+', 2, t.day) || !Number(line, pos, '-', 2, t.hour) ||
      !Number(line, pos, '-', 2, t.minute) || !Number(line, pos, '.', 2, t.second) ||
      !Number(line, pos, ' ', 3, t.milliseconds) || !InRange(t)) {
    return std::nullopt;
  }
  if (pos >= line.size() || line[pos] != '[') return std::nullopt;
  // Level words hold no ']', so the first "] " after '[' closes the level; the text after it may
  // contain more.
  const std::size_t close = line.find("] ", pos);
  if (close == std::string_view::npos) return std::nullopt;
  const auto level = LevelFromWord(line.substr(pos + 1, close - pos - 1));
  if (!level) return std::nullopt;
  r.level = *level;
  r.text = std::string(line.substr(close + 2));

  const std::string_view text = r.text;
  std::size_t end = 0;
  std::int64_t code = 0;
  // Reads at most ten digits into 64 bits, so the value is at most 9999999999 and cannot overflow.
  // A code also needs a space or the end right after it, so "1602x", "2147483648" and "99999999999
  // 5" all stay plain text with no code.
  while (end < text.size() && end < 10 && text[end] >= '0' && text[end] <= '9') {
    code = code * 10 + (text[end] - '0');
    ++end;
  }
  if (end > 0 && (end == text.size() || text[end] == ' ') && code <= INT32_MAX) {
    r.code = static_cast<std::int32_t>(code);
    // Exactly one space is skipped, so a bare "1608" gives an empty `rest`.
    r.rest = std::string(text.substr(end < text.size() ? end + 1 : end));
  }
  return r;
}

}  // namespace

ParsedLog ParseInstallLog(std::string_view bytes) {
  ParsedLog out;
  // Every entry starts with a digit, which in UTF-16LE is followed by a zero byte.
  if (bytes.size() >= 2 && bytes[1] != 0 && bytes[0] >= 0x20 && bytes[0] < 0x7F &&
      bytes[1] >= 0x20 && bytes[1] < 0x7F) {
    out.problems.push_back({0, "not UTF-16LE: the file looks like 8-bit text"});
    return out;
  }
  if (bytes.size() % 2 != 0) {
    out.problems.push_back({0, "odd number of bytes: the file is cut in the middle of a "
                               "character; the last byte is ignored"});
  }
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The `i + 1` bound drops a final odd byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::u16string_view all = units;
  if (!all.empty() && all.front() == u'\uFEFF') {
    out.problems.push_back({0, "byte-order mark at the start (the service writes none)"});
    all.remove_prefix(1);
  } else if (!all.empty() && all.front() == u'\uFFFE') {
    out.problems.push_back({0, "big-endian byte-order mark: not an install log"});
    return out;
  }

  std::size_t line_no = 0;
  while (!all.empty()) {
    ++line_no;
    // Only CR LF ends a line; a lone CR or LF stays inside it.
    const std::size_t crlf = all.find(u"\r\n");
    const bool complete = crlf != std::u16string_view::npos;
    const std::u16string_view raw = all.substr(0, complete ? crlf : all.size());
    all.remove_prefix(complete ? crlf + 2 : all.size());
    const std::string line = Utf16ToUtf8(raw);
    // An unterminated last line is reported but still parsed, so a line cut after its text yields
    // both a record and a problem.
    if (!complete) {
      out.problems.push_back({line_no, "last line has no line end (truncated entry)"});
    }
    if (line.find('\0') != std::string::npos) {
      out.problems.push_back({line_no, "line holds NUL characters: not an install-log entry"});
      continue;
    }
    auto record = ParseLine(line);
    if (!record) {
      // Shows only the first 80 bytes of the line, with "..." when it is longer.
      std::string shown = line.substr(0, 80);
      out.problems.push_back({line_no, "not an install-log entry: \"" + shown +
                                           (line.size() > 80 ? "...\"" : "\"")});
      continue;
    }
    record->line = line_no;
    out.records.push_back(std::move(*record));
  }
  return out;
}

}  // namespace brivo::update
