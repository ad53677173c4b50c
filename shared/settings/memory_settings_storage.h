#pragma once
// SettingsStorage over a map of path -> bytes: the format logic's test double and the fuzzer's
// storage.
#include <map>
#include <string>
#include <string_view>

#include "shared/settings/settings_file.h"

namespace SASM {

class MemorySettingsStorage : public SettingsStorage {
 public:
  std::map<std::string, std::string> files;
  bool fail_reads = false;
  bool fail_replace = false;
  int replace_calls = 0;

  ReadResult Read(const std::string& path, std::string& bytes) override {
    if (fail_reads) return ReadResult::kFailed;
    auto it = files.find(path);
    if (it == files.end()) return ReadResult::kMissing;
    bytes = it->second;
    return ReadResult::kRead;
  }
  bool Replace(const std::string& path, std::string_view bytes) override {
    ++replace_calls;
    if (fail_replace) return false;
    files[path] = std::string(bytes);
    return true;
  }
};

}  // namespace SASM
