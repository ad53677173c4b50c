// tvscfg: reads and changes the system-wide configuration file the way both services do.
//   tvscfg path              where the file is
//   tvscfg get KEY           the value ("" when absent); exit code 1 when absent
//   tvscfg set KEY VALUE     sets and saves; exit code 1 when it could not be saved
#include <windows.h>

#include <cstdio>
#include <string>

#include "shared/settings/config_store.h"
#include "shared/win32/utf.h"

int wmain(int argc, wchar_t** argv) {
  using brivo::win::Narrow;
  const std::wstring verb = argc > 1 ? argv[1] : L"";
  if (verb == L"path" && argc == 2) {
    std::printf("%s\n", SASM::ConfigurationFilePath().c_str());
    return 0;
  }
  if (verb == L"get" && argc == 3) {
    const std::string value = SASM::ReadSetting(Narrow(argv[2]));
    std::printf("%s\n", value.c_str());
    return value.empty() ? 1 : 0;
  }
  if (verb == L"set" && argc == 4) {
    if (SASM::WriteSetting(Narrow(argv[2]), Narrow(argv[3]))) return 0;
    std::fprintf(stderr, "tvscfg: could not save %s\n", SASM::ConfigurationFilePath().c_str());
    return 1;
  }
  std::fprintf(stderr, "usage: tvscfg path | get KEY | set KEY VALUE\n");
  return 2;
}
