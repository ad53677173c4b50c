/*
 * In-memory adapters that the service's rules run against: a registry keyed by view, key and value
 * name, a digest table keyed by path and view, and a log that turns each UTF-16 line it is given
 * into one text entry. The setters and the service's own write calls fill the same maps, so a
 * value written during a run is returned by later reads in that run. The write and delete methods
 * always use the 32-bit view, while the setters take whichever view they are given.
 */
#include "tools/publish/simulated_machine.h"

#include "update/core/event_codes.h"
#include "update/core/utf16.h"

namespace brivo::publish {

using update::RegistryView;

void MemoryRegistry::SetString(RegistryView view, std::string key, std::string value,
                               std::string data) {
  // Setting a value also marks its key as present, so KeyExists sees keys that exist only through
  // a value. `key` is copied here before it is moved into the value's name below; swapping the two
  // lines would put an empty key into keys_.
  keys_[{view, key}] = 1;
  // Kind 0 marks a string, so only ReadString finds it.
  values_[{view, std::move(key), std::move(value)}] = Value{std::move(data), 0, 0};
}

void MemoryRegistry::SetDword(RegistryView view, std::string key, std::string value,
                              std::uint32_t data) {
  keys_[{view, key}] = 1;
  // Kind 4 marks a dword, with empty text.
  values_[{view, std::move(key), std::move(value)}] = Value{{}, data, 4};
}

bool MemoryRegistry::KeyExists(RegistryView view, std::string_view key) const {
  return keys_.count({view, std::string(key)}) != 0;
}

std::optional<std::uint32_t> MemoryRegistry::ReadDword(RegistryView view, std::string_view key,
                                                       std::string_view value) const {
  const auto it = values_.find({view, std::string(key), std::string(value)});
  // Only a dword (kind 4) passes this check. Strings (kind 0) and qwords (kind 8) both read as
  // absent.
  if (it == values_.end() || it->second.kind == 0 || it->second.kind > 4) return std::nullopt;
  return static_cast<std::uint32_t>(it->second.number);
}

std::optional<std::uint64_t> MemoryRegistry::ReadQword(RegistryView view, std::string_view key,
                                                       std::string_view value) const {
  const auto it = values_.find({view, std::string(key), std::string(value)});
  // Any numeric kind is accepted, so a dword reads back widened to 64 bits; only strings read as
  // absent.
  if (it == values_.end() || it->second.kind == 0) return std::nullopt;
  return it->second.number;
}

std::optional<std::string> MemoryRegistry::ReadString(RegistryView view, std::string_view key,
                                                      std::string_view value,
                                                      std::size_t max_bytes) const {
  const auto it = values_.find({view, std::string(key), std::string(value)});
  if (it == values_.end() || it->second.kind != 0) return std::nullopt;
  // As stored by the system: UTF-16 with its terminator.
  const auto units = update::Utf16Length(it->second.text);
  // A string is refused when Utf16Length gives no length, or when its UTF-16 form plus terminator
  // exceeds max_bytes. For example, "abc" needs (3 + 1) * 2 = 8 bytes, so max_bytes 7 gives none
  // and 8 gives the text.
  if (!units || (*units + 1) * 2 > max_bytes) return std::nullopt;
  return it->second.text;
}

bool MemoryRegistry::WriteDword(std::string_view key, std::string_view value, std::uint32_t data) {
  SetDword(RegistryView::k32, std::string(key), std::string(value), data);
  return true;
}

bool MemoryRegistry::WriteQword(std::string_view key, std::string_view value, std::uint64_t data) {
  // The value is stored directly rather than through a setter so that its kind is 8; ReadDword
  // then refuses it, while ReadQword reads it.
  keys_[{RegistryView::k32, std::string(key)}] = 1;
  values_[{RegistryView::k32, std::string(key), std::string(value)}] = Value{{}, data, 8};
  return true;
}

bool MemoryRegistry::DeleteValue(std::string_view key, std::string_view value) {
  // Removing a value leaves its key in keys_, so KeyExists stays true for that key.
  return values_.erase({RegistryView::k32, std::string(key), std::string(value)}) != 0;
}

bool MemoryRegistry::DeleteSubkey(std::string_view parent, std::string_view name) {
  // The subkey is looked up as parent, backslash, name, the same form keys_ holds for a key set
  // with that full path. Values stored under it stay in values_.
  return keys_.erase({RegistryView::k32, std::string(parent) + "\\" + std::string(name)}) != 0;
}

void DigestTable::Set(std::string path, bool view64, std::string digest) {
  // A later Set for the same path and view replaces the digest.
  digests_[{std::move(path), view64}] = std::move(digest);
}

bool DigestTable::Hash(std::string_view path, bool disable_redirection, std::string& digest,
                       update::DigestFailure& failure) {
  // disable_redirection selects the view64 entries, so a digest set for the 64-bit view is found
  // only when the caller disables redirection.
  const auto it = digests_.find({std::string(path), disable_redirection});
  if (it == digests_.end()) {
    failure = {update::kDigestOpenFailed, 2 /* ERROR_FILE_NOT_FOUND */};
    return false;
  }
  digest = it->second;
  return true;
}

void MemoryLog::Append(std::string_view bytes) {
  std::u16string units;
  // Bytes are paired little-endian into UTF-16 units, and an odd trailing byte is dropped; for
  // example, bytes 0x41 0x00 give unit 0x0041.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::string line = update::Utf16ToUtf8(units);
  // The time is the simulation's own and tells nothing: the entry starts at its level.
  if (const std::size_t at = line.find(" ["); at != std::string::npos) line.erase(0, at + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Each Append adds exactly one entry, so entries keep the order in which the log wrote them.
  entries_.push_back(std::move(line));
}

}  // namespace brivo::publish
