/*
 * Implements Registry over HKEY_LOCAL_MACHINE by opening a key for each call and closing it when
 * the UniqueRegKey leaves scope, so no handle is kept between calls. Reads take a view per call,
 * which becomes a KEY_WOW64 flag ORed into the access mask. Writes and deletions always use the
 * 32-bit view, so values written here are the ones later reads in RegistryView::k32 find. Every
 * Win32 failure becomes false or an empty optional; no error code reaches the caller.
 */
#include "update/win/registry_win.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"

namespace brivo::update::win {

namespace {

using brivo::win::UniqueRegKey;
using brivo::win::Widen;

REGSAM ViewFlag(RegistryView view) {
  // Any view other than k64 maps to the 32-bit flag.
  return view == RegistryView::k64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

UniqueRegKey Open(RegistryView view, std::string_view key, REGSAM access) {
  UniqueRegKey handle;
  const std::wstring wide = Widen(key);
  // An empty key name is refused here because RegOpenKeyExW with an empty subkey opens
  // HKEY_LOCAL_MACHINE itself. Without this check, KeyExists("") would be true.
  if (wide.empty()) return handle;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, access | ViewFlag(view),
                      handle.put()) != ERROR_SUCCESS) {
    handle.release();
  }
  return handle;
}

// The value's bytes into a zero-filled buffer of `size` bytes; false when it does not fit.
bool ReadRaw(RegistryView view, std::string_view key, std::string_view value, void* buffer,
             DWORD size) {
  UniqueRegKey handle = Open(view, key, KEY_READ);
  if (!handle) return false;
  // Zero-filling first means a value shorter than the buffer leaves zeros behind it. For example,
  // a 2-byte value read as a DWORD comes back zero-extended. The value's type is never checked:
  // any value whose bytes fit is read. A value larger than `size` makes RegQueryValueExW fail with
  // ERROR_MORE_DATA, which gives false.
  std::memset(buffer, 0, size);
  DWORD length = size;
  return ::RegQueryValueExW(handle.get(), Widen(value).c_str(), nullptr, nullptr,
                            static_cast<BYTE*>(buffer), &length) == ERROR_SUCCESS;
}

bool WriteRaw(std::string_view key, std::string_view value, DWORD type, const void* data,
              DWORD size) {
  UniqueRegKey handle;
  const std::wstring wide = Widen(key);
  if (wide.empty()) return false;
  // RegCreateKeyExW creates every missing key along the path and opens an existing one. The view
  // is fixed to 32-bit, whatever view the caller reads with.
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, handle.put(),
                        nullptr) != ERROR_SUCCESS) {
    handle.release();
    return false;
  }
  return ::RegSetValueExW(handle.get(), Widen(value).c_str(), 0, type,
                          static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

}  // namespace

bool WinRegistry::KeyExists(RegistryView view, std::string_view key) const {
  return static_cast<bool>(Open(view, key, KEY_READ));
}

std::optional<std::uint32_t> WinRegistry::ReadDword(RegistryView view, std::string_view key,
                                                    std::string_view value) const {
  std::uint32_t data = 0;
  // An 8-byte value does not fit the 4-byte buffer, so this returns nullopt rather than a
  // truncated number.
  if (!ReadRaw(view, key, value, &data, sizeof data)) return std::nullopt;
  return data;
}

std::optional<std::uint64_t> WinRegistry::ReadQword(RegistryView view, std::string_view key,
                                                    std::string_view value) const {
  std::uint64_t data = 0;
  if (!ReadRaw(view, key, value, &data, sizeof data)) return std::nullopt;
  return data;
}

std::optional<std::string> WinRegistry::ReadString(RegistryView view, std::string_view key,
                                                   std::string_view value,
                                                   std::size_t max_bytes) const {
  // At least one wchar_t is needed to read any character. The upper cap keeps the byte count
  // passed to ReadRaw within DWORD. An odd byte count is rounded down: 521 gives a buffer of 260
  // wchar_t, that is 520 bytes.
  if (max_bytes < sizeof(wchar_t) || max_bytes > 0x7FFFFFFF) return std::nullopt;
  std::vector<wchar_t> buffer(max_bytes / sizeof(wchar_t));
  if (!ReadRaw(view, key, value, buffer.data(),
               static_cast<DWORD>(buffer.size() * sizeof(wchar_t)))) {
    return std::nullopt;
  }
  // The stored text may lack its terminator: stop at the first NUL or the buffer's end.
  std::size_t length = 0;
  while (length < buffer.size() && buffer[length] != L'\0') ++length;
  return brivo::win::Narrow(std::wstring_view(buffer.data(), length));
}

bool WinRegistry::WriteDword(std::string_view key, std::string_view value, std::uint32_t data) {
  return WriteRaw(key, value, REG_DWORD, &data, sizeof data);
}

bool WinRegistry::WriteQword(std::string_view key, std::string_view value, std::uint64_t data) {
  return WriteRaw(key, value, REG_QWORD, &data, sizeof data);
}

bool WinRegistry::DeleteValue(std::string_view key, std::string_view value) {
  // Deletion opens the 32-bit view, the same view WriteRaw creates keys in.
  UniqueRegKey handle = Open(RegistryView::k32, key, KEY_SET_VALUE);
  if (!handle) return false;
  return ::RegDeleteValueW(handle.get(), Widen(value).c_str()) == ERROR_SUCCESS;
}

bool WinRegistry::DeleteSubkey(std::string_view parent, std::string_view name) {
  UniqueRegKey handle = Open(RegistryView::k32, parent, KEY_SET_VALUE);
  if (!handle) return false;
  // RegDeleteKeyW removes only a key that has no subkeys. A subkey with children stays, and the
  // call returns false.
  const std::wstring wide = Widen(name);
  if (wide.empty()) return false;
  // Relative to a parent opened in the 32-bit view, the subkey is the 32-bit view's too.
  return ::RegDeleteKeyW(handle.get(), wide.c_str()) == ERROR_SUCCESS;
}

}  // namespace brivo::update::win
