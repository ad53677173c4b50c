/* A library planted beside a program under the name of a system library. Loading it fails
 * loudly: it says so on stderr, leaves "planted-library-loaded" in its own folder, and refuses
 * to attach, so a program that picked it up cannot start or cannot use it. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH + 32] = {0};
  DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
  while (length > 0 && path[length - 1] != L'\\') --length;
  wcscpy(path + length, L"planted-library-loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  fputs("PLANTED LIBRARY LOADED\n", stderr);
  fflush(stderr);
  return FALSE;
}
