#include "shared/settings/settings_file.h"

#include <unordered_set>
#include <utility>

namespace SASM {

namespace {

// Bytes 0x00-0x20 and 0x80-0xFF: a blank is at most 32 when read as a signed byte.
bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

void ParseLine(std::string_view line, std::vector<SettingsEntry>& out) {
  // Lines are handled as C strings: an embedded NUL ends the line's text, so no key or value
  // ever carries a NUL into the rest of the program.
  line = line.substr(0, line.find('\0'));
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view key = Trim(line.substr(0, eq));
  std::string_view value = Trim(line.substr(eq + 1));
  if (key.empty() || value.empty()) return;
  out.push_back({std::string(key), std::string(value)});
}

// Keeps each key's last occurrence at that occurrence's position: mark from the back, then move
// the marked lines out in order (linear, so a long file with many repeats stays cheap).
std::vector<SettingsEntry> KeepLastOccurrences(std::vector<SettingsEntry> lines) {
  std::vector<bool> keep(lines.size(), false);
  {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = lines.size(); i-- > 0;) keep[i] = seen.insert(lines[i].key).second;
  }
  std::vector<SettingsEntry> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(lines[i]));
  }
  return kept;
}

}  // namespace

ParsedSettings ParseSettings(std::string_view bytes) {
  ParsedSettings parsed;
  if (bytes.size() < 4) return parsed;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)) {
    parsed.encoding = SettingsEncoding::kUtf16;
    return parsed;
  }
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    parsed.encoding = SettingsEncoding::kUtf8Bom;
    bytes.remove_prefix(3);
  } else {
    parsed.encoding = SettingsEncoding::kPlain;
  }

  std::vector<SettingsEntry> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      ParseLine(bytes.substr(start), lines);
      break;
    }
    ParseLine(bytes.substr(start, end - start), lines);
    start = end + 1;
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  parsed.entries = KeepLastOccurrences(std::move(lines));
  return parsed;
}

std::string SerialiseSettings(const std::vector<SettingsEntry>& entries) {
  std::string out;
  for (const SettingsEntry& e : entries) {
    out.append(e.key).append("=").append(e.value).append("\r\n");
  }
  return out;
}

SettingsFile::SettingsFile(std::string path, SettingsStorage& storage)
    : path_(std::move(path)), storage_(storage) {
  if (path_.empty()) return;
  std::string bytes;
  switch (storage_.Read(path_, bytes)) {
    case SettingsStorage::ReadResult::kMissing:
      may_replace_ = true;
      return;
    case SettingsStorage::ReadResult::kFailed:
      return;
    case SettingsStorage::ReadResult::kRead:
      break;
  }
  ParsedSettings parsed = ParseSettings(bytes);
  encoding_ = parsed.encoding;
  entries_ = std::move(parsed.entries);
  // An empty file holds nothing to lose; a UTF-16 or 1-3 byte file does.
  may_replace_ = bytes.empty() || encoding_ == SettingsEncoding::kPlain ||
                 encoding_ == SettingsEncoding::kUtf8Bom;
}

const std::string& SettingsFile::Get(std::string_view key) const {
  static const std::string kEmpty;
  for (const SettingsEntry& e : entries_) {
    if (e.key == key) return e.value;
  }
  return kEmpty;
}

bool SettingsFile::Set(std::string_view key, std::string_view value) {
  if (key.empty() || key.find_first_of("=\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos) {
    return false;
  }
  for (SettingsEntry& e : entries_) {
    if (e.key == key) {
      e.value.assign(value);
      return true;
    }
  }
  entries_.push_back({std::string(key), std::string(value)});
  return true;
}

bool SettingsFile::Save() {
  if (path_.empty() || !may_replace_) return false;
  return storage_.Replace(path_, SerialiseSettings(entries_));
}

}  // namespace SASM
