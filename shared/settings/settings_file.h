#pragma once
// Reader and writer of the key=value configuration file. The bytes come from and go to a
// SettingsStorage, so the format logic has no platform dependency.
#include <string>
#include <string_view>
#include <vector>

namespace SASM {

enum class SettingsEncoding {
  kNotRead,  // nothing parsed: missing, unreadable, or shorter than 4 bytes
  kPlain,
  kUtf8Bom,
  kUtf16,  // recognised by its byte-order mark and left unparsed
};

struct SettingsEntry {
  std::string key;
  std::string value;
  friend bool operator==(const SettingsEntry&, const SettingsEntry&) = default;
};

struct ParsedSettings {
  SettingsEncoding encoding = SettingsEncoding::kNotRead;
  std::vector<SettingsEntry> entries;  // file order, keys unique, last occurrence wins
};

// The whole file's bytes to entries.
ParsedSettings ParseSettings(std::string_view bytes);
// Entries to file bytes: "key=value" CR LF per entry, no byte-order mark.
std::string SerialiseSettings(const std::vector<SettingsEntry>& entries);

// Where the bytes live.
class SettingsStorage {
 public:
  enum class ReadResult { kRead, kMissing, kFailed };
  virtual ~SettingsStorage() = default;
  // kMissing only when the file (or its folder) does not exist.
  virtual ReadResult Read(const std::string& path, std::string& bytes) = 0;
  // Replaces the file's content with `bytes` in one step: afterwards the file holds either the
  // old content or all of the new one. False when that could not be done.
  virtual bool Replace(const std::string& path, std::string_view bytes) = 0;
};

// One load of the file, used for one read or one write.
class SettingsFile {
 public:
  // Loads at once; a failed load leaves no entries.
  SettingsFile(std::string path, SettingsStorage& storage);

  // The value, or "" when the key is absent.
  const std::string& Get(std::string_view key) const;
  // Replaces the value in place or appends the entry. False (nothing changed) for a pair the
  // file could not hold: an empty key, a key with "=", or a line break in key or value.
  bool Set(std::string_view key, std::string_view value);
  // Writes every entry. Refuses (false, file untouched) when the file exists but was not parsed
  // (UTF-16, 1-3 bytes, unreadable): its content would otherwise be lost.
  bool Save();

  SettingsEncoding encoding() const { return encoding_; }
  const std::vector<SettingsEntry>& entries() const { return entries_; }

 private:
  std::string path_;
  SettingsStorage& storage_;
  SettingsEncoding encoding_ = SettingsEncoding::kNotRead;
  std::vector<SettingsEntry> entries_;
  bool may_replace_ = false;
};

}  // namespace SASM
