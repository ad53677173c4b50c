// BrivoPlayerUpdateService: installs itself as a Windows service with its hourly scheduled task,
// switches the update policy in tvs.cfg, and runs one update check as that service.
#include <windows.h>

#include "update/service/update_program.h"
#include "update/win/install_log_win.h"

namespace {

// Stands in for RunUpdateCheck until the update check is built in: it only notes in the
// install log that the service's run work reached it, and returns.
void UpdateCheckPlaceholder(const brivo::update::UpdateWorkState&) {
  brivo::update::win::WriteLogEntry(brivo::update::LogLevel::kInfo,
                                    "update check placeholder: no check performed");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  return brivo::update::win::RunUpdateServiceProgram(argc, argv, UpdateCheckPlaceholder);
}
