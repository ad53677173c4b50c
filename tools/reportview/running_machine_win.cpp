/*
 * On Windows, the names come from the feedback service's own OS and architecture readers.
 */
#include "feedback/win/os_facts_win.h"
#include "tools/reportview/report_view.h"

namespace brivo::reportview {

feedback::MachineNames RunningMachine() {
  return {feedback::OsVersionName(), feedback::OsArchitectureName()};
}

}  // namespace brivo::reportview
