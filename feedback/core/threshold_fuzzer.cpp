// Any bytes as the threshold file's body: no crash, and the value is the one the C library's
// reading of the same text gives (the number after the first "=", clamped to 32 bits) when the
// body begins with "ThresholdValue", -1 otherwise.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "feedback/core/threshold.h"

namespace {

std::int32_t Expected(std::string_view body) {
  if (body.size() < 14 || body.substr(0, 14) != "ThresholdValue") return -1;
  const std::size_t equals = body.find('=');
  const std::string number(equals == std::string_view::npos ? body : body.substr(equals + 1));
  const char* start = number.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start) return -1;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (brivo::feedback::ParseThreshold(body) != Expected(body)) __builtin_trap();
  return 0;
}
