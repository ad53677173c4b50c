// publish: the release side of the update service.
#include <iostream>

#include "shared/cli/tool_conventions.h"
#include "tools/publish/publish_tool.h"

int main(int argc, char** argv) {
  return brivo::publish::RunPublishTool(brivo::cli::ToolArguments(argc, argv), std::cout,
                                        std::cerr);
}
