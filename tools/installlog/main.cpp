// installlog: prints an update-service install log in readable form.
#include <iostream>
#include <string>
#include <vector>

#include "shared/cli/tool_conventions.h"
#include "tools/installlog/installlog_tool.h"

int main(int argc, char** argv) {
  return brivo::tools::RunInstallLogTool(brivo::cli::ToolArguments(argc, argv), std::cout,
                                         std::cerr);
}
