/*
 * Turns Windows version and architecture facts into display names. ClassifyWindowsVersion branches
 * on the major version, then the minor one, and uses product type to separate workstation names
 * from server names. OsDescription caches each name behind its own once_flag, so the source is
 * read at most once per name.
 */
#include "feedback/core/os_description.h"

namespace brivo::feedback {

namespace {

bool Workstation(const WindowsVersionFacts& f) { return f.product_type == kProductWorkstation; }

std::string ClassifyFiveTwo(const WindowsVersionFacts& f) {
  // The Home Server check compares the whole suite mask, so any extra suite bit skips it. A 64-bit
  // workstation at 5.2 is named XP.
  if (f.suite_mask == kSuiteWhServer) return "Windows Home Server";
  if (Workstation(f) && f.architecture == kArchAmd64) return kWindowsXp;
  if (f.server_r2) return "Windows Server 2003r2";
  return "Windows Server 2003";
}

}  // namespace

std::string ClassifyWindowsVersion(const WindowsVersionFacts& f) {
  // Any major version of 10 or more is named Windows 10; for example, 11.5 on a workstation gives
  // Windows 10.
  if (f.major >= 10) return Workstation(f) ? "Windows 10" : "Windows 10 Server";
  if (f.major == 6) {
    if (f.minor >= 3) return Workstation(f) ? "Windows 8.1" : "Windows 8.1 Server";
    if (f.minor == 2) return Workstation(f) ? "Windows 8" : "Windows Server 2012";
    if (f.minor == 1) return Workstation(f) ? "Windows 7" : "Windows 2008r2";
    return Workstation(f) ? "Windows Vista" : "Windows Server 2008";
  }
  if (f.major == 5) {
    switch (f.minor) {
      case 2: return ClassifyFiveTwo(f);
      case 1: return kWindowsXp;
      case 0: return "Windows 2000";
      default: return kWindowsUnknown;
    }
  }
  // Major 4 with any platform id other than the two handled falls through to unknown.
  if (f.major == 4) {
    if (f.platform_id == kPlatformWin32Nt) return "Windows NT";
    if (f.platform_id == kPlatformWin32Windows) {
      return f.minor == 0 ? "Windows 95" : "Windows 95ME";
    }
  }
  return kWindowsUnknown;
}

std::string ArchitectureName(std::uint16_t architecture) {
  switch (architecture) {
    case kArchIntel: return "x86";
    case kArchPpc: return "PowerPC";
    case kArchArm: return "ARM";
    case kArchIa64: return "IA_64";
    case kArchAmd64: return "x86_64";
    default: return "Arch Unknown";
  }
}

std::string OsDescription::VersionName() {
  std::call_once(version_once_, [this] {
    const std::optional<WindowsVersionFacts> facts = source_.ReadVersion();
    version_ = facts ? ClassifyWindowsVersion(*facts) : kWindowsUnknown;
  });
  return version_;
}

std::string OsDescription::ArchitectureName() {
  std::call_once(architecture_once_,
                 [this] { architecture_ = feedback::ArchitectureName(source_.ReadArchitecture()); });
  return architecture_;
}

}  // namespace brivo::feedback
