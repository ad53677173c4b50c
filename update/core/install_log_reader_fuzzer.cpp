// Any bytes given to the install-log reader: no crash, and every entry it accepts reads back the
// same after being written again; the same bytes as outside text in an entry never make more
// than that one entry, nor its code. Also: valid UTF-8 survives the trip through UTF-16.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/core/event_codes.h"
#include "update/core/install_log_reader.h"
#include "update/core/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivo::update;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const ParsedLog log = ParseInstallLog(bytes);
  for (const auto& record : log.records) {
    if (record.code) (void)FindEvent(*record.code);
    const ParsedLog again = ParseInstallLog(FormatLogLine(record.time, record.level, record.text));
    if (again.records.size() != 1 || !again.problems.empty()) __builtin_trap();
    const LogRecord& r = again.records[0];
    if (r.text != record.text || r.level != record.level || r.code != record.code ||
        r.rest != record.rest || FormatTime(r.time) != FormatTime(record.time)) {
      __builtin_trap();
    }
  }

  // The same bytes as text from outside: an entry made with them reads back as exactly one
  // record, with the code the service chose, or with none for a note.
  const UtcTime t{2021, 3, 5, 7, 8, 9, 4};
  const ParsedLog coded = ParseInstallLog(
      FormatLogLine(t, LogLevel::kInfo, EventText(kDocumentFetchStarted, bytes).str()));
  if (coded.records.size() != 1 || !coded.problems.empty() ||
      coded.records[0].code != kDocumentFetchStarted) {
    __builtin_trap();
  }
  const ParsedLog note = ParseInstallLog(FormatLogLine(t, LogLevel::kInfo, NoteText(bytes).str()));
  if (note.records.size() != 1 || !note.problems.empty() || note.records[0].code) __builtin_trap();

  if (auto wide = Utf8ToUtf16(bytes)) {
    if (Utf16ToUtf8(*wide) != bytes) __builtin_trap();
  }
  return 0;
}
