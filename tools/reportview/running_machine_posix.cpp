#include <sys/utsname.h>

#include <cstring>

#include "feedback/core/os_description.h"
#include "tools/reportview/report_view.h"

namespace brivo::reportview {

// Off Windows there is no Windows version name: the kernel's name stands in, and the
// architecture uses the service's names.
feedback::MachineNames RunningMachine() {
  utsname u{};
  if (uname(&u) != 0) return {feedback::kWindowsUnknown, feedback::ArchitectureName(0xFFFF)};
  std::uint16_t arch = 0xFFFF;
  if (std::strcmp(u.machine, "x86_64") == 0) arch = feedback::kArchAmd64;
  else if (u.machine[0] == 'i' && std::strstr(u.machine, "86")) arch = feedback::kArchIntel;
  else if (std::strncmp(u.machine, "arm", 3) == 0 || std::strcmp(u.machine, "aarch64") == 0) arch = feedback::kArchArm;
  return {u.sysname, feedback::ArchitectureName(arch)};
}

}  // namespace brivo::reportview
