// installlog: prints an update-service install log in readable form.
#include <iostream>
#include <string>
#include <vector>

#include "tools/installlog/installlog_tool.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "shared/win32/utf.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The narrow argv is in the ANSI code page; take the UTF-16 command line instead.
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) args.push_back(brivo::win::Narrow(wide[i]));
  if (wide) ::LocalFree(wide);
#else
  args.assign(argv + 1, argv + argc);
#endif
  return brivo::tools::RunInstallLogTool(args, std::cout, std::cerr);
}
