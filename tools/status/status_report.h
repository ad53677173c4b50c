#pragma once
// Turns what was read from a machine into the text a support engineer reads, and finds what
// does not fit together.
#include <string>
#include <vector>

#include "tools/status/machine_status.h"

namespace brivo::status {

struct StatusReport {
  std::string text;
  std::vector<std::string> inconsistencies;  // each also in the text, marked "!"
};

StatusReport DescribeMachine(const MachineStatus& machine);

// "2021-03-05 07:08:09 UTC" for a FILETIME.
std::string FormatFileTimeUtc(std::uint64_t file_time);

// "1" when the key reads as true the way the services read it.
bool SettingIsTrue(const ConfigFacts& config, const std::string& key);

}  // namespace brivo::status
