/*
 * Returns the tool's arguments after the program name as UTF-8: on Windows they are reparsed from
 * the wide command line, elsewhere copied from argv.
 */
#include <string>
#include <vector>

#include "shared/cli/tool_conventions.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "shared/win32/utf.h"
#endif

namespace brivo::cli {

std::vector<std::string> ToolArguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Entry 0 is the program name and is skipped; if parsing fails the list stays empty.
  for (int i = 1; wide && i < count; ++i) args.push_back(brivo::win::Narrow(wide[i]));
  if (wide) ::LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace brivo::cli
