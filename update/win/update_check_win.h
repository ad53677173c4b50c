#pragma once
// The update check as the service runs it: the process's settings, registry, configuration
// file, install log and clock, the real WinHTTP, crypt32 and process creation.
#include <span>

#include "update/core/stop_signal.h"

namespace brivo::update::win {

// RunUpdateCheck on the service thread. The installer file is written into, and resolved
// against, the current directory.
void RunProcessUpdateCheck();
// The same with packages verified against `anchor` instead of the compiled-in trust anchor
// (the end-to-end tests: their own test root).
void RunProcessUpdateCheck(std::span<const unsigned char> anchor);
// The same, ending at the next step boundary once `stop` is raised (the service's stop event).
void RunProcessUpdateCheck(std::span<const unsigned char> anchor, const StopSignal& stop);

}  // namespace brivo::update::win
