// Prints the process-wide OS names, one per line: version, architecture, Windows XP test.
// The OS description test runs it under different reported Windows versions.
#include <cstdio>

#include "feedback/win/os_facts_win.h"

int main() {
  std::printf("%s\n%s\n%s\n", brivo::feedback::OsVersionName().c_str(),
              brivo::feedback::OsArchitectureName().c_str(),
              brivo::feedback::IsWindowsXp() ? "xp" : "not xp");
  return 0;
}
