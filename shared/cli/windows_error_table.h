#pragma once
// The Windows error codes the services write to their logs, with the system's English text, for
// tools that run where there is no FormatMessageW.
#include <cstdint>
#include <string_view>

namespace brivo::cli {

// Empty when the code is not in the table.
std::string_view KnownWindowsErrorText(std::uint32_t code);

}  // namespace brivo::cli
