/*
 * Turns entry texts into UTF-16LE log lines and decides which entries reach the file. Outside text
 * is escaped and cut by EscapedForLog before EventText or NoteText wraps it in a LogText.
 * FormatLogLine puts the time and level word in front, converts the line to UTF-16 leniently and
 * adds CR LF. InstallLog::Write filters by level and verbosity, asks the innermost EntryLimit if
 * there is one, and then makes a single Append. Each EntryLimit links to the limit it replaced and
 * puts it back when destroyed, so limits must end in the reverse order of their creation.
 */
#include "update/core/install_log.h"

#include <algorithm>
#include <new>

#include "update/core/utf16.h"

namespace brivo::update {

std::string_view LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  // Reached only for a value outside the three enumerators, which a cast can produce; such a level
  // is written as an error.
  return "error";
}

std::string Decimal(std::int32_t value) { return std::to_string(value); }

namespace {

void AppendUtf16Le(std::string& out, std::u16string_view units) {
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  }
}

std::u16string Lenient(std::string_view utf8) {
  if (auto wide = Utf8ToUtf16(utf8)) return *wide;
  // Keep what can be kept: each malformed byte becomes one replacement character.
  std::u16string out;
  std::size_t start = 0;
  while (start < utf8.size()) {
    std::size_t end = start + 1;
    std::optional<std::u16string> piece;
    // Tries the longest piece first: 4, 3, 2, then 1 bytes from `start` that convert on their own.
    // For "a\xFFb", at 0 only "a" converts; at 1 neither "\xFFb" nor "\xFF" does, so U+FFFD is
    // written and one byte is skipped; at 2 "b" converts.
    for (std::size_t len = 4; len >= 1; --len) {
      if (start + len <= utf8.size() && (piece = Utf8ToUtf16(utf8.substr(start, len)))) {
        end = start + len;
        break;
      }
    }
    if (piece) {
      out += *piece;
    } else {
      out.push_back(u'\uFFFD');
    }
    start = end;
  }
  return out;
}

}  // namespace

std::string EscapedForLog(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  // Each byte becomes one piece, and the loop stops at the first piece that would pass max_bytes,
  // so a cut never splits an escape. For example "\r" becomes 2 bytes and 0x01 becomes the 4 bytes
  // \x01.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char piece[5] = {};
    std::size_t length = 1;
    if (c == '\r' || c == '\n' || c == '\t' || c == '\\') {
      piece[0] = '\\';
      piece[1] = c == '\r' ? 'r' : c == '\n' ? 'n' : c == '\t' ? 't' : '\\';
      length = 2;
    } else if (c < 0x20 || c == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      piece[0] = '\\';
      piece[1] = 'x';
      piece[2] = kHex[c >> 4];
      piece[3] = kHex[c & 0xF];
      length = 4;
    } else if (c >= 0x80) {
      // A whole UTF-8 sequence (lead byte and its continuation bytes) or nothing.
      std::size_t end = i + 1;
      // A byte of 0x80 or more takes at most three following continuation bytes with it. A stray
      // continuation byte stands alone, and the group is copied unchecked, because FormatLogLine
      // later turns bytes that do not convert into U+FFFD.
      while (end < text.size() && end - i < 4 &&
             (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
      }
      if (out.size() + (end - i) > max_bytes) break;
      out.append(text.substr(i, end - i));
      // Points at the group's last byte, so the loop's ++i lands on the first byte not yet
      // consumed.
      i = end - 1;
      continue;
    } else {
      piece[0] = static_cast<char>(c);
    }
    if (out.size() + length > max_bytes) break;
    out.append(piece, length);
  }
  return out;
}

LogText EventText(std::int32_t code) { return LogText(Decimal(code)); }

LogText EventText(std::int32_t code, std::uint32_t system_error) {
  return LogText(Decimal(code) + " " + Decimal(static_cast<std::int32_t>(system_error)));
}

LogText EventText(std::int32_t code, std::string_view outside_text) {
  return LogText(Decimal(code) + " " + EscapedForLog(outside_text));
}

LogText NoteText(std::string_view outside_text) {
  constexpr std::size_t kEscapedDigitExtra = 3;  // "5" becomes "\x35"
  // Keeps three bytes in reserve because swapping a leading digit for its four-byte escape adds
  // three, so the note still fits in 256 bytes. An escape produced here starts with a backslash,
  // so only a digit copied unchanged can lead.
  std::string text = EscapedForLog(outside_text, kMaxOutsideTextBytes - kEscapedDigitExtra);
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    const char digit = text[0];
    // ASCII digits are 0x30 to 0x39, so "\x3" followed by the digit is that digit's escape: "1602
    // x" becomes "\x31602 x".
    text.replace(0, 1, std::string("\\x3") + digit);
  }
  return LogText(std::move(text));
}

std::string FormatLogLine(const UtcTime& t, LogLevel level, std::string_view text) {
  // Fields are written without zero padding, as in 2021-3-5+7-8-9.4; the reader's Number accepts
  // exactly this form.
  std::string line = Decimal(t.year) + "-" + Decimal(t.month) + "-" + Decimal(t.day) + "+" +
                     Decimal(t.hour) + "-" + Decimal(t.minute) + "-" + Decimal(t.second) + "." +
                     Decimal(t.milliseconds) + " [" + std::string(LevelWord(level)) + "] ";
  std::u16string units = Lenient(line);
  units += Lenient(text);
  units += u"\r\n";
  std::string bytes;
  bytes.reserve(units.size() * 2);
  AppendUtf16Le(bytes, units);
  return bytes;
}

void InstallLog::Write(LogLevel level, const LogText& text) {
  // The level filter runs before the limit, so entries dropped for verbosity never use up an
  // EntryLimit's allowance.
  if (level != LogLevel::kError && !verbose_) return;
  if (limit_ && !limit_->Admit()) return;
  file_.Append(FormatLogLine(clock_.UtcNow(), level, text.str()));
}

bool EntryLimit::Admit() {
  if (written_ >= limit_) {
    ++withheld_;
    return false;
  }
  ++written_;
  return true;
}

// The outer limit is restored first, so the summary is counted against it. Because it is written
// as a warning, it passes the filter only while verbose logging is on.
EntryLimit::~EntryLimit() {
  log_.limit_ = outer_;
  if (withheld_ == 0) return;
  try {
    log_.Write(LogLevel::kWarning, EventText(summary_code_, std::to_string(withheld_)));
  } catch (const std::bad_alloc&) {
    // Out of memory: the summary is lost, as any entry would be.
  }
}

}  // namespace brivo::update
