#pragma once
// The install log: terse numbered entries appended to a UTF-16LE text file. Errors are always
// written; info and warning entries only while verbose logging is on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "update/core/clock.h"

namespace brivo::update {

enum class LogLevel : int { kInfo = 0, kWarning = 1, kError = 2 };

// "info", "warning", "error".
std::string_view LevelWord(LogLevel level);

// Decimal form of a signed 32-bit number: codes, error numbers and time fields alike.
std::string Decimal(std::int32_t value);

// Text from outside (a server's document, a setting, a path, an argument) made fit for one
// entry: CR, LF, tab, the other control characters and the backslash written as \r, \n, \t,
// \xNN and \\, so that no text can end its entry and begin a forged one; cut to at most
// `max_bytes` bytes of the result, never inside an escape or a UTF-8 sequence.
inline constexpr std::size_t kMaxOutsideTextBytes = 256;
std::string EscapedForLog(std::string_view text, std::size_t max_bytes = kMaxOutsideTextBytes);

// The text of one entry. Only the functions below make one, so every entry the service writes
// begins with an event code of its own choosing or is a note that cannot be read as one, and
// every text from outside passes EscapedForLog on its way in.
class LogText {
 public:
  const std::string& str() const { return text_; }

 private:
  explicit LogText(std::string text) : text_(std::move(text)) {}
  friend LogText EventText(std::int32_t code);
  friend LogText EventText(std::int32_t code, std::uint32_t system_error);
  friend LogText EventText(std::int32_t code, std::string_view outside_text);
  friend LogText NoteText(std::string_view outside_text);
  std::string text_;
};

// "<code>" and "<code> <system error>". The error is shown as the signed 32-bit number it is
// stored in, so HRESULT-style values print negative.
LogText EventText(std::int32_t code);
LogText EventText(std::int32_t code, std::uint32_t system_error);
// "<code> <text>" for a document path, the server domain, a count; the text escaped.
LogText EventText(std::int32_t code, std::string_view outside_text);
// A text alone (the image path, an argument, a parser's message and where it stopped), escaped;
// a leading digit is written as its \xNN escape, so that no reader takes the note for a code.
LogText NoteText(std::string_view outside_text);

// One complete entry as the bytes that go to disk: UTF-16LE, CR LF at the end, no BOM.
// "2021-3-5+7-8-9.4 [error] 1234 5". Text that is not valid UTF-8 is written with U+FFFD.
std::string FormatLogLine(const UtcTime& time, LogLevel level, std::string_view text);

// Appends one formatted entry to the log file in a single write. Failures are swallowed.
class LogFile {
 public:
  virtual ~LogFile() = default;
  virtual void Append(std::string_view bytes) = 0;
};

class InstallLog {
 public:
  InstallLog(const Clock& clock, LogFile& file) : clock_(clock), file_(file) {}

  void SetVerbose(bool verbose) { verbose_ = verbose; }
  bool verbose() const { return verbose_; }

  // WriteLogEntry: appends the entry when the filter lets it through.
  void Write(LogLevel level, const LogText& text);

 private:
  friend class EntryLimit;
  const Clock& clock_;
  LogFile& file_;
  bool verbose_ = false;
  class EntryLimit* limit_ = nullptr;
};

// While one lives, the log writes at most `limit` of the entries that pass its filter, at any
// level; the rest are counted, and its end writes one `summary_code` warning with their count.
// So one input that could otherwise write an entry per part of itself costs a bounded log.
class EntryLimit {
 public:
  EntryLimit(InstallLog& log, std::size_t limit, std::int32_t summary_code)
      : log_(log), outer_(log.limit_), limit_(limit), summary_code_(summary_code) {
    log.limit_ = this;
  }
  ~EntryLimit();
  EntryLimit(const EntryLimit&) = delete;
  EntryLimit& operator=(const EntryLimit&) = delete;

  // False when the entry is one too many, which is then counted.
  bool Admit();

 private:
  InstallLog& log_;
  EntryLimit* outer_;
  std::size_t limit_;
  std::int32_t summary_code_;
  std::size_t written_ = 0;
  std::size_t withheld_ = 0;
};

}  // namespace brivo::update
