/*
 * On Windows, turns an error code into the system's message text. Codes 12000 to 12999 are also
 * tried in winhttp.dll's messages, and the shared table is the last fallback.
 */
#include <windows.h>

#include "shared/cli/tool_conventions.h"
#include "shared/cli/windows_error_table.h"
#include "shared/win32/utf.h"

namespace brivo::cli {

// The system's own message (WinHTTP's codes live in winhttp.dll's message table); the table
// when the system has none.
std::string WindowsErrorMessage(std::uint32_t code) {
  wchar_t buffer[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, 512, nullptr);
  // winhttp.dll is asked only when the system has no text and the module is already loaded,
  // because GetModuleHandleW does not load it.
  if (length == 0 && code >= 12000 && code < 13000) {
    if (HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll")) {
      length = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                winhttp, code, 0, buffer, 512, nullptr);
    }
  }
  // System messages end in a line break and sometimes a space. Trimming them lets
  // DescribeWindowsError put the text inside parentheses on one line.
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                        buffer[length - 1] == L' ')) {
    --length;
  }
  // A length of zero means both lookups failed or the message was only whitespace, so the table
  // decides, and it may also be empty.
  if (length == 0) return std::string(KnownWindowsErrorText(code));
  return brivo::win::Narrow(std::wstring_view(buffer, length));
}

}  // namespace brivo::cli
