#pragma once
// The update check as the service runs it: the process's settings, registry, configuration
// file, install log and clock, the real WinHTTP, crypt32 and process creation.
namespace brivo::update::win {

// RunUpdateCheck on the service thread. The installer file is written into, and resolved
// against, the current directory.
void RunProcessUpdateCheck();

}  // namespace brivo::update::win
