/*
 * Fills UpdateSettings with the Windows version class and whether Windows is 64-bit. When
 * GetVersionExA fails, the class falls back to 1.
 */
#include "update/win/machine_facts_win.h"

#include <windows.h>

namespace brivo::update::win {

bool IsWindows64Bit() {
#if defined(_WIN64)
  return true;
#else
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32");
  if (!kernel32) return false;
  auto is_wow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "IsWow64Process")));
  BOOL wow64 = FALSE;
  // The function pointer is null where kernel32 lacks IsWow64Process. A failed call and a FALSE
  // answer also give false, so the 32-bit build reports 64-bit only when the process is known to
  // run under WOW64.
  return is_wow64 && is_wow64(::GetCurrentProcess(), &wow64) && wow64 == TRUE;
#endif
}

void ReadMachineFacts(UpdateSettings& settings) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  const bool known = ::GetVersionExA(&info) != FALSE;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  settings.os_class =
      known ? OsClassFor(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion) : 1;
  settings.is_64bit_os = IsWindows64Bit();
}

}  // namespace brivo::update::win
