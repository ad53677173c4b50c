#pragma once
// The install-log reader tool without its entry point: arguments in, text out, exit code back.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "update/core/install_log_reader.h"

namespace brivo::tools {

// One entry as a line: time, level, text, and what its event code means.
std::string DescribeRecord(const update::LogRecord& record);

// Arguments after the program name. 0: read cleanly; 1: the log had damaged parts (what could
// be read is printed, each problem goes to `err`); 2: usage error or unreadable file.
int RunInstallLogTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brivo::tools
