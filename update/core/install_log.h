#pragma once
// The install log: terse numbered entries appended to a UTF-16LE text file. Errors are always
// written; info and warning entries only while verbose logging is on.
#include <cstdint>
#include <string>
#include <string_view>

#include "update/core/clock.h"

namespace brivo::update {

enum class LogLevel : int { kInfo = 0, kWarning = 1, kError = 2 };

// "info", "warning", "error".
std::string_view LevelWord(LogLevel level);

// Decimal form of a signed 32-bit number: codes, error numbers and time fields alike.
std::string Decimal(std::int32_t value);

// "<code>" and "<code> <system error>". The error is shown as the signed 32-bit number it is
// stored in, so HRESULT-style values print negative.
std::string EventText(std::int32_t code);
std::string EventText(std::int32_t code, std::uint32_t system_error);
// "<code> <text>" for a document path, the server domain, a control code.
std::string EventText(std::int32_t code, std::string_view text);

// Text from outside (a server's document) made fit for one entry: CR, LF, tab, the other
// control characters and the backslash written as \r, \n, \t, \xNN and \\, so that no
// text can end its entry and begin a forged one; cut to at most `max_bytes` bytes of the
// result, never inside an escape or a UTF-8 sequence.
inline constexpr std::size_t kMaxOutsideTextBytes = 256;
std::string EscapedForLog(std::string_view text, std::size_t max_bytes = kMaxOutsideTextBytes);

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
  void Write(LogLevel level, std::string_view text);

 private:
  const Clock& clock_;
  LogFile& file_;
  bool verbose_ = false;
};

}  // namespace brivo::update
