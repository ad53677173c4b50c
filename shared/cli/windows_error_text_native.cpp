#include "shared/cli/tool_conventions.h"
#include "shared/cli/windows_error_table.h"

namespace brivo::cli {

// Off Windows the table is all there is.
std::string WindowsErrorMessage(std::uint32_t code) {
  return std::string(KnownWindowsErrorText(code));
}

}  // namespace brivo::cli
