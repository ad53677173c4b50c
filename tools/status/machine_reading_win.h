#pragma once
// Reads the machine for tools/status: the service manager, the task scheduler, the registry,
// tvs.cfg, the install log and the running user's feedback folder. Only reads: nothing is
// opened for writing, started, created or sent.
#include <cstddef>

#include "tools/status/machine_status.h"

namespace brivo::status {

MachineStatus ReadMachine(std::size_t log_entries);

}  // namespace brivo::status
