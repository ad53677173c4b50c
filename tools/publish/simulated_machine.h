#pragma once
// A machine as a description gives it, for the service's own rules to run against: its registry
// in memory, its player files by digest, its install log in memory. The publisher's own adapters
// (production code of the tool), not a test's fakes.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "update/core/clock.h"
#include "update/core/file_digest.h"
#include "update/core/install_log.h"
#include "update/core/registry.h"

namespace brivo::publish {

class MemoryRegistry : public update::Registry {
 public:
  void SetString(update::RegistryView view, std::string key, std::string value, std::string data);
  void SetDword(update::RegistryView view, std::string key, std::string value, std::uint32_t data);

  bool KeyExists(update::RegistryView view, std::string_view key) const override;
  std::optional<std::uint32_t> ReadDword(update::RegistryView view, std::string_view key,
                                         std::string_view value) const override;
  std::optional<std::uint64_t> ReadQword(update::RegistryView view, std::string_view key,
                                         std::string_view value) const override;
  std::optional<std::string> ReadString(update::RegistryView view, std::string_view key,
                                        std::string_view value,
                                        std::size_t max_bytes) const override;
  bool WriteDword(std::string_view key, std::string_view value, std::uint32_t data) override;
  bool WriteQword(std::string_view key, std::string_view value, std::uint64_t data) override;
  bool DeleteValue(std::string_view key, std::string_view value) override;
  bool DeleteSubkey(std::string_view parent, std::string_view name) override;

 private:
  struct Value {
    std::string text;
    std::uint64_t number = 0;
    int kind = 0;  // 0 string, 4 dword, 8 qword
  };
  using Name = std::tuple<update::RegistryView, std::string, std::string>;
  std::map<Name, Value> values_;
  std::map<std::pair<update::RegistryView, std::string>, int> keys_;
};

// Player files by path and view: the digest the description gives; a path it does not name
// fails as a missing file does.
class DigestTable : public update::FileHasher {
 public:
  void Set(std::string path, bool view64, std::string digest);
  bool Hash(std::string_view path, bool disable_redirection, std::string& digest,
            update::DigestFailure& failure) override;

 private:
  std::map<std::pair<std::string, bool>, std::string> digests_;
};

// The entries one run writes, in order, as "[level] text".
class MemoryLog : public update::LogFile, public update::Clock {
 public:
  MemoryLog() : log_(*this, *this) { log_.SetVerbose(true); }
  update::InstallLog& log() { return log_; }
  const std::vector<std::string>& entries() const { return entries_; }
  void Append(std::string_view bytes) override;
  update::UtcTime UtcNow() const override { return {}; }
  update::FileTime FileTimeNow() const override { return now_; }
  void SetNow(update::FileTime now) { now_ = now; }

 private:
  update::InstallLog log_;
  std::vector<std::string> entries_;
  update::FileTime now_ = 0;
};

}  // namespace brivo::publish
