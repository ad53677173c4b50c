/*
 * Fills WindowsOsFacts from the Win32 version and system-info calls, and keeps one OsDescription
 * over them for the process; the three free functions only ask that description for the version
 * name, the architecture name and the XP test.
 */
#include "feedback/win/os_facts_win.h"

#include <windows.h>

namespace brivo::feedback {

std::optional<WindowsVersionFacts> WindowsOsFacts::ReadVersion() {
  // With no kernel32 module found no version is read, and the description is given nullopt.
  if (GetModuleHandleW(L"kernel32.dll") == nullptr) return std::nullopt;
  OSVERSIONINFOEXW info{};
  // Sized as the extended structure, so the call also fills the suite mask and product type copied
  // below.
  info.dwOSVersionInfoSize = sizeof info;
  // GetVersionExW is what the names are defined by (including the 6.2 an unmanifested program
  // sees on later systems), so the deprecated call is the right one here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
#pragma GCC diagnostic pop
  if (!ok) return std::nullopt;
  WindowsVersionFacts facts;
  facts.major = info.dwMajorVersion;
  facts.minor = info.dwMinorVersion;
  facts.platform_id = info.dwPlatformId;
  facts.suite_mask = info.wSuiteMask;
  facts.product_type = info.wProductType;
  facts.architecture = ReadArchitecture();
  facts.server_r2 = GetSystemMetrics(SM_SERVERR2) != 0;
  return facts;
}

std::uint16_t WindowsOsFacts::ReadArchitecture() {
  using NativeInfoFn = void(WINAPI*)(SYSTEM_INFO*);
  SYSTEM_INFO info{};
  NativeInfoFn native = nullptr;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    native = reinterpret_cast<NativeInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")));
  }
  // GetSystemInfo reports the architecture the process runs as, so it serves only where the native
  // call cannot be found.
  if (native != nullptr) {
    native(&info);
  } else {
    GetSystemInfo(&info);
  }
  return info.wProcessorArchitecture;
}

namespace {
OsDescription& Description() {
  // Function-local statics are built once, on the first call, even with several threads; facts is
  // declared first, so it exists before the description that is given it.
  static WindowsOsFacts facts;
  static OsDescription description(facts);
  return description;
}
}  // namespace

std::string OsVersionName() { return Description().VersionName(); }
std::string OsArchitectureName() { return Description().ArchitectureName(); }
bool IsWindowsXp() { return Description().IsWindowsXp(); }

}  // namespace brivo::feedback
