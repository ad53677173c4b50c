#pragma once
// The registry as the update service uses it: HKEY_LOCAL_MACHINE only, through the 32-bit or
// the 64-bit view. Each call opens and closes its key. Reads put the value's bytes into a
// zero-filled buffer of the expected size without checking its type, as the player's
// installers have always been read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::update {

enum class RegistryView { k32, k64 };

class Registry {
 public:
  virtual ~Registry() = default;
  // The key can be opened for reading.
  virtual bool KeyExists(RegistryView view, std::string_view key) const = 0;
  // 4 or 8 bytes; none when the key or value is missing or larger than the buffer. A shorter
  // value fills the low bytes.
  virtual std::optional<std::uint32_t> ReadDword(RegistryView view, std::string_view key,
                                                 std::string_view value) const = 0;
  virtual std::optional<std::uint64_t> ReadQword(RegistryView view, std::string_view key,
                                                 std::string_view value) const = 0;
  // A string value read into a buffer of `max_bytes`; the text up to the first NUL. None when
  // missing or larger than the buffer.
  virtual std::optional<std::string> ReadString(RegistryView view, std::string_view key,
                                                std::string_view value,
                                                std::size_t max_bytes) const = 0;
  // Writers create the key (non-volatile, KEY_SET_VALUE) in the 32-bit view.
  virtual bool WriteDword(std::string_view key, std::string_view value, std::uint32_t data) = 0;
  virtual bool WriteQword(std::string_view key, std::string_view value, std::uint64_t data) = 0;
  // Opens the key with KEY_SET_VALUE in the 32-bit view and deletes the value.
  virtual bool DeleteValue(std::string_view key, std::string_view value) = 0;
  // Opens `parent` with KEY_SET_VALUE in the 32-bit view and deletes its subkey `name`.
  virtual bool DeleteSubkey(std::string_view parent, std::string_view name) = 0;
};

}  // namespace brivo::update
