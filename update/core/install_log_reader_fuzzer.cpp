// Any bytes given to the install-log reader: no crash, and every entry it accepts reads back the
// same after being written again. Also: valid UTF-8 survives the trip through UTF-16.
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

  if (auto wide = Utf8ToUtf16(bytes)) {
    if (Utf16ToUtf8(*wide) != bytes) __builtin_trap();
  }
  return 0;
}
