#pragma once
// In-memory stand-ins for the update service's adapters, with switches to make each call fail.
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "update/core/clock.h"
#include "update/core/file_digest.h"
#include "update/core/install_log.h"
#include "update/core/registry.h"
#include "update/core/stop_signal.h"
#include "update/core/update_settings.h"

namespace brivo::update::testing {

class FakeClock : public Clock {
 public:
  UtcTime utc{2021, 3, 5, 7, 8, 9, 4};
  FileTime now = 0;
  UtcTime UtcNow() const override { return utc; }
  FileTime FileTimeNow() const override { return now; }
};

// Keeps every appended entry separately.
class MemoryLogFile : public LogFile {
 public:
  std::vector<std::string> appends;
  void Append(std::string_view bytes) override { appends.emplace_back(bytes); }
};

// An install log whose entries can be read back as "[level] text".
class RecordingLog {
 public:
  FakeClock clock;
  MemoryLogFile file;
  InstallLog log{clock, file};
  std::vector<std::string> Entries() const;
};

// Values are raw bytes, as the registry holds them; reads follow the adapter's contract.
class FakeRegistry : public Registry {
 public:
  using Key = std::pair<RegistryView, std::string>;
  std::set<Key> keys;
  std::map<std::tuple<RegistryView, std::string, std::string>, std::string> values;
  bool fail_writes = false;
  std::set<std::string> undeletable_values;
  std::vector<std::string> calls;  // "write X", "delete X", "delete key X"

  void SetDword(RegistryView v, const std::string& key, const std::string& name, std::uint32_t d);
  void SetQword(RegistryView v, const std::string& key, const std::string& name, std::uint64_t d);
  void SetString(RegistryView v, const std::string& key, const std::string& name,
                 const std::string& utf8);
  bool Has(RegistryView v, const std::string& key, const std::string& name) const;

  bool KeyExists(RegistryView view, std::string_view key) const override;
  std::optional<std::uint32_t> ReadDword(RegistryView view, std::string_view key,
                                         std::string_view value) const override;
  std::optional<std::uint64_t> ReadQword(RegistryView view, std::string_view key,
                                         std::string_view value) const override;
  std::optional<std::string> ReadString(RegistryView view, std::string_view key,
                                        std::string_view value,
                                        std::size_t max_bytes) const override;
  bool WriteDword(std::string_view key, std::string_view value, std::uint32_t data) override;
  bool WriteQword(std::string_view key, std::string_view value, std::uint64_t data) override;
  bool DeleteValue(std::string_view key, std::string_view value) override;
  bool DeleteSubkey(std::string_view parent, std::string_view name) override;

 private:
  std::optional<std::string> Raw(RegistryView v, std::string_view key, std::string_view name,
                                 std::size_t max_bytes) const;
};

// A key=value store with the boolean reading of the configuration library. Counts how often
// the file was read: each Read/ReadBool is one read, each Load is one.
class FakeConfigStore : public ConfigStore {
 public:
  std::vector<std::pair<std::string, std::string>> entries;
  int saves = 0;
  int file_reads = 0;
  bool throw_bad_alloc = false;
  bool fail_save = false;
  // Runs after every read of the file: another program editing it between reads.
  std::function<void(FakeConfigStore&)> after_read;

  std::unique_ptr<ConfigSnapshot> Load() override;
  std::string Read(std::string_view key) override;
  bool ReadBool(std::string_view key) override;
  bool Write(std::span<const Entry> entries) override;
};

// Hands out digests by path and records how each was asked for.
class FakeHasher : public FileHasher {
 public:
  std::map<std::string, std::string> digests;
  std::vector<std::pair<std::string, bool>> requests;
  DigestFailure failure{kDigestOpenFailed, 2};
  bool Hash(std::string_view path, bool disable_redirection, std::string& digest,
            DigestFailure& out) override;
};

// Raised from its Nth poll on (1-based; 0: never), as the service's stop event stays set once
// it is set. Counts the polls, so a test can see every step boundary asks.
class FakeStopSignal : public StopSignal {
 public:
  int raise_at_poll = 0;
  mutable int polls = 0;
  bool StopRequested() const override {
    ++polls;
    return raise_at_poll > 0 && polls >= raise_at_poll;
  }
};

}  // namespace brivo::update::testing
