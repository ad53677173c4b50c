// BrivoPlayerUpdateService: installs itself as a Windows service with its hourly scheduled task,
// switches the update policy in tvs.cfg, and runs one update check as that service.
#include <windows.h>

#include "shared/win32/system_library.h"

#include "update/service/update_program.h"
#include "update/win/signature_api_win.h"
#include "update/win/update_check_win.h"

int wmain(int argc, wchar_t** argv) {
  brivo::win::SearchSystemFolderOnly();
  return brivo::update::win::RunUpdateServiceProgram(
      argc, argv,
      [](const brivo::update::UpdateWorkState&, const brivo::update::StopSignal& stop) {
        brivo::update::win::RunProcessUpdateCheck(brivo::update::win::TrustAnchor(), stop);
      });
}
