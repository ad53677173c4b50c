// Does nothing for a while (at most the seconds given, 120 by default) and exits. Copied under
// the name "explorer.exe" it stands in for a user's shell in a prefix without a desktop.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const unsigned long seconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 120;
  Sleep(static_cast<DWORD>(seconds * 1000));
  return 0;
}
