/*
 * Implements the in-memory adapters: install-log appends decoded back into readable entries, a
 * registry that holds each value as the raw bytes the real one would, a counting config store, and
 * a map-backed hasher. The registry's Set methods seed any view directly, and its Read methods
 * decode under the adapter's size bounds. Write and Delete are the adapter's own calls: they
 * always target the 32-bit view and record each call in calls before any failure switch is
 * honored. Config reads go through Lookup and then run after_read, so a test can change the store
 * between reads.
 */
#include "update/core/testing/fakes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/settings/owned_string.h"
#include "update/core/utf16.h"

namespace brivo::update::testing {

// Each append is decoded as UTF-16LE, low byte first. Everything before the first " [" and a
// trailing CRLF are dropped, so "x [info] 1608\r\n" becomes "[info] 1608". A line without " [" is
// kept whole.
std::vector<std::string> RecordingLog::Entries() const {
  std::vector<std::string> out;
  for (const auto& bytes : file.appends) {
    std::u16string units;
    // The i + 1 < size bound drops an odd final byte; the bytes 0x41 0x00 give u'A'.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    std::string line = Utf16ToUtf8(units);
    const auto bracket = line.find(" [");
    if (bracket != std::string::npos) line = line.substr(bracket + 1);
    if (line.size() >= 2 && line.ends_with("\r\n")) line.resize(line.size() - 2);
    out.push_back(line);
  }
  return out;
}

namespace {

// Copies the value's bytes as the host stores them, so on a little-endian host the DWORD 5 becomes
// 05 00 00 00.
std::string Bytes(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace

void FakeRegistry::SetDword(RegistryView v, const std::string& key, const std::string& name,
                            std::uint32_t d) {
  // The key is added too, so KeyExists sees every key that holds a seeded value.
  keys.insert({v, key});
  values[{v, key, name}] = Bytes(&d, sizeof d);
}

void FakeRegistry::SetQword(RegistryView v, const std::string& key, const std::string& name,
                            std::uint64_t d) {
  keys.insert({v, key});
  values[{v, key, name}] = Bytes(&d, sizeof d);
}

void FakeRegistry::SetString(RegistryView v, const std::string& key, const std::string& name,
                             const std::string& utf8) {
  keys.insert({v, key});
  // A NUL terminator is stored with the text, so "ab" becomes the six bytes 61 00 62 00 00 00.
  std::u16string units = *Utf8ToUtf16(utf8);
  units.push_back(u'\0');
  std::string raw;
  for (char16_t u : units) {
    raw.push_back(static_cast<char>(u & 0xFF));
    raw.push_back(static_cast<char>(u >> 8));
  }
  values[{v, key, name}] = raw;
}

bool FakeRegistry::Has(RegistryView v, const std::string& key, const std::string& name) const {
  return values.count({v, key, name}) != 0;
}

bool FakeRegistry::KeyExists(RegistryView view, std::string_view key) const {
  return keys.count({view, std::string(key)}) != 0;
}

// Yields nothing when the value is missing or longer than max_bytes; a shorter value passes.
std::optional<std::string> FakeRegistry::Raw(RegistryView v, std::string_view key,
                                              std::string_view name,
                                              std::size_t max_bytes) const {
  auto it = values.find({v, std::string(key), std::string(name)});
  if (it == values.end() || it->second.size() > max_bytes) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> FakeRegistry::ReadDword(RegistryView view, std::string_view key,
                                                     std::string_view value) const {
  // A value shorter than four bytes is copied into a zeroed d, so the two bytes 01 02 read as
  // 0x0201 on a little-endian host.
  auto raw = Raw(view, key, value, 4);
  if (!raw) return std::nullopt;
  std::uint32_t d = 0;
  std::memcpy(&d, raw->data(), raw->size());
  return d;
}

std::optional<std::uint64_t> FakeRegistry::ReadQword(RegistryView view, std::string_view key,
                                                     std::string_view value) const {
  auto raw = Raw(view, key, value, 8);
  if (!raw) return std::nullopt;
  std::uint64_t d = 0;
  std::memcpy(&d, raw->data(), raw->size());
  return d;
}

std::optional<std::string> FakeRegistry::ReadString(RegistryView view, std::string_view key,
                                                    std::string_view value,
                                                    std::size_t max_bytes) const {
  // max_bytes counts the terminator: "ab", stored as six bytes, is refused when max_bytes is 5.
  auto raw = Raw(view, key, value, max_bytes);
  if (!raw) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < raw->size(); i += 2) {
    const auto u = static_cast<char16_t>(static_cast<unsigned char>((*raw)[i]) |
                                         (static_cast<unsigned char>((*raw)[i + 1]) << 8));
    // Decoding stops at the first NUL, so the terminator and any bytes after it are dropped.
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16ToUtf8(units);
}

bool FakeRegistry::WriteDword(std::string_view key, std::string_view value, std::uint32_t data) {
  // Logged before the failure check, so a refused write still shows in calls.
  calls.push_back("write " + std::string(value));
  if (fail_writes) return false;
  // Writes always go to the 32-bit view, because the adapter's write takes no view.
  SetDword(RegistryView::k32, std::string(key), std::string(value), data);
  return true;
}

bool FakeRegistry::WriteQword(std::string_view key, std::string_view value, std::uint64_t data) {
  calls.push_back("write " + std::string(value));
  if (fail_writes) return false;
  SetQword(RegistryView::k32, std::string(key), std::string(value), data);
  return true;
}

bool FakeRegistry::DeleteValue(std::string_view key, std::string_view value) {
  calls.push_back("delete " + std::string(value));
  // Refused by value name alone, in whichever key it sits; a value that is absent also returns
  // false, since erase removes none.
  if (undeletable_values.count(std::string(value))) return false;
  return values.erase({RegistryView::k32, std::string(key), std::string(value)}) == 1;
}

bool FakeRegistry::DeleteSubkey(std::string_view parent, std::string_view name) {
  // With parent "A" and name "B", the key is "A\\B".
  const std::string key = std::string(parent) + "\\" + std::string(name);
  calls.push_back("delete key " + key);
  // The delete is refused while any 32-bit value sits directly under that key; values of deeper
  // keys are not looked at.
  for (const auto& [k, v] : values) {
    if (std::get<0>(k) == RegistryView::k32 && std::get<1>(k) == key) return false;
  }
  return keys.erase({RegistryView::k32, key}) == 1;
}

namespace {

// The first matching pair wins, and a missing key gives an empty string, the same as an empty
// value.
std::string Lookup(const std::vector<std::pair<std::string, std::string>>& entries,
                   std::string_view key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return {};
}

class FakeSnapshot : public ConfigSnapshot {
 public:
  // The snapshot holds its own copy of the entries, so after_read hooks and later Write calls
  // leave a snapshot already taken unchanged. Its reads do not count in file_reads.
  explicit FakeSnapshot(std::vector<std::pair<std::string, std::string>> entries)
      : entries_(std::move(entries)) {}
  std::string Read(std::string_view key) const override { return Lookup(entries_, key); }
  bool ReadBool(std::string_view key) const override { return SASM::ReadBool(Read(key)); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace

std::unique_ptr<ConfigSnapshot> FakeConfigStore::Load() {
  // The throw comes before the count, so a failed load adds no read.
  if (throw_bad_alloc) throw std::bad_alloc();
  ++file_reads;
  // The snapshot is taken before after_read runs, so the hook's edits show only in later reads.
  auto snapshot = std::make_unique<FakeSnapshot>(entries);
  if (after_read) after_read(*this);
  return snapshot;
}

std::string FakeConfigStore::Read(std::string_view key) {
  if (throw_bad_alloc) throw std::bad_alloc();
  ++file_reads;
  // The value is looked up before the hook runs, for the same reason as in Load.
  std::string value = Lookup(entries, key);
  if (after_read) after_read(*this);
  return value;
}

bool FakeConfigStore::ReadBool(std::string_view key) {
  // Goes through Read, so it counts one file read and runs the hook.
  return SASM::ReadBool(Read(key));
}

bool FakeConfigStore::Write(std::span<const Entry> to_write) {
  if (throw_bad_alloc) throw std::bad_alloc();
  for (const auto& entry : to_write) {
    // An existing key is updated in place and keeps its position, and a new key is appended. When
    // to_write repeats a key, the last value wins.
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.first == entry.first; });
    if (it != entries.end()) {
      it->second = entry.second;
    } else {
      entries.emplace_back(entry.first, entry.second);
    }
  }
  // fail_save changes only the return value: entries are updated and saves counted either way.
  ++saves;
  return !fail_save;
}

bool FakeHasher::Hash(std::string_view path, bool disable_redirection, std::string& digest,
                      DigestFailure& out) {
  // Every request is recorded, failing ones included. On a miss only out is set and digest is left
  // as it was.
  requests.emplace_back(std::string(path), disable_redirection);
  auto it = digests.find(std::string(path));
  if (it == digests.end()) {
    out = failure;
    return false;
  }
  digest = it->second;
  return true;
}

}  // namespace brivo::update::testing
