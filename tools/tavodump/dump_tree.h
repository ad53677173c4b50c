// Renders a report stream as an indented tree of its top-level values and a summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavodump {

struct DumpResult {
  std::string text;       // the tree and, when the whole stream decoded, the summary
  std::string failure;    // one line naming the error state and the byte offset, or empty
  int exitCode = 0;       // 0 when the whole stream decoded
};

DumpResult DumpStream(const uint8_t* data, size_t size);

// Same, handing the tree and summary to `write` piece by piece as they are made (result.text
// stays empty), so a large dump never sits in memory whole.
DumpResult DumpStream(const uint8_t* data, size_t size, const std::function<void(std::string_view)>& write);

}  // namespace tavodump
