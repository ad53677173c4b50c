#pragma once
// The update service program on the common host: its step log, switches, install and uninstall
// procedures, preparation and run work, bound to the process's log, settings, registry, tvs.cfg
// and scheduled task.
#include "update/core/update_command.h"

namespace brivo::update::win {

// Runs the program for its command line; returns the exit code. `check` is the update check
// the service runs (it reads the settings loaded during the preparation).
int RunUpdateServiceProgram(int argc, wchar_t** argv, UpdateWork::Check check);

}  // namespace brivo::update::win
