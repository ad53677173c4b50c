#pragma once
// The machine's version and architecture as Windows reports them, and the process-wide names.
#include <string>

#include "feedback/core/os_description.h"

namespace brivo::feedback {

class WindowsOsFacts : public OsFactsSource {
 public:
  std::optional<WindowsVersionFacts> ReadVersion() override;
  // GetNativeSystemInfo, looked up at run time (GetSystemInfo when absent), so a 32-bit service
  // on 64-bit Windows reports the machine's architecture.
  std::uint16_t ReadArchitecture() override;
};

// Computed once per process and kept.
std::string OsVersionName();
std::string OsArchitectureName();
bool IsWindowsXp();

}  // namespace brivo::feedback
