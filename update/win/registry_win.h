/*
 * Declares the Windows Registry implementation. Reads take a RegistryView for each call, while
 * writes and deletions take none and act on the 32-bit view. Each method opens HKEY_LOCAL_MACHINE
 * afresh and reports any failure as false or an empty optional.
 */
#pragma once
// The real registry: HKEY_LOCAL_MACHINE through the 32-bit or 64-bit view.
#include "update/core/registry.h"

namespace brivo::update::win {

class WinRegistry : public Registry {
 public:
  bool KeyExists(RegistryView view, std::string_view key) const override;
  std::optional<std::uint32_t> ReadDword(RegistryView view, std::string_view key,
                                         std::string_view value) const override;
  std::optional<std::uint64_t> ReadQword(RegistryView view, std::string_view key,
                                         std::string_view value) const override;
  // max_bytes is the whole buffer in bytes, terminator included. Values below sizeof(wchar_t) or
  // above 0x7FFFFFFF give nullopt without touching the registry.
  std::optional<std::string> ReadString(RegistryView view, std::string_view key,
                                        std::string_view value,
                                        std::size_t max_bytes) const override;
  bool WriteDword(std::string_view key, std::string_view value, std::uint32_t data) override;
  bool WriteQword(std::string_view key, std::string_view value, std::uint64_t data) override;
  bool DeleteValue(std::string_view key, std::string_view value) override;
  bool DeleteSubkey(std::string_view parent, std::string_view name) override;
};

}  // namespace brivo::update::win
