#pragma once
// reportview: runs the feedback service's sender code on report files as if they were one
// day's dumps of one machine, and shows what that machine would store and send.
#include <ostream>
#include <string>
#include <vector>

#include "feedback/core/usage_extraction.h"

namespace brivo::reportview {

// Exit codes: 0 every file read whole, 1 a file was refused or stopped early, 2 usage error.
int Run(const std::vector<std::string>& args, const feedback::MachineNames& machine,
        const std::string& today, std::ostream& out, std::ostream& err);

// The running machine's OS name and architecture, as the service would name them.
feedback::MachineNames RunningMachine();

}  // namespace brivo::reportview
