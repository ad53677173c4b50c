#pragma once
// Reads a program's string table the way the resource loader does, one language at a time, so
// a test can check every shipped translation of a string without changing the UI language.
#include <windows.h>

#include <string>

#include "shared/win32/unique_handle.h"

namespace brivo::host::testing {

// The sixteen languages each program ships its strings in.
inline constexpr LANGID kShippedLanguages[] = {29,   1028, 1029, 1031, 1033, 1036, 1040, 1041,
                                               1042, 1043, 1045, 1046, 1049, 1055, 2052, 3082};

// A build path as Wine shows it to the program (the Linux root is drive Z:).
inline std::wstring WindowsPath(const char* unix_path) {
  std::wstring out = L"Z:";
  for (const char* p = unix_path; *p != '\0'; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return out;
}

// A built program opened for reading its resources only.
inline brivo::win::UniqueModule LoadProgramResources(const char* unix_path) {
  return brivo::win::UniqueModule(
      ::LoadLibraryExW(WindowsPath(unix_path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

// Whether the program carries an application manifest (resource type 24, id 1).
inline bool HasManifest(HMODULE module) {
  return ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) != nullptr;
}

// String `id` of `module` in `language`; empty when that language has no such string.
inline std::wstring LoadStringIn(HMODULE module, UINT id, LANGID language) {
  // Strings live in blocks of sixteen: block id/16+1, entry id%16, each a counted UTF-16 text.
  HRSRC block = ::FindResourceExW(module, MAKEINTRESOURCEW(6),
                                  MAKEINTRESOURCEW(id / 16 + 1), language);
  if (block == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, block);
  const auto* p = static_cast<const WCHAR*>(::LockResource(loaded));
  if (p == nullptr) return {};
  for (UINT i = 0; i < id % 16; ++i) p += 1 + *p;
  return std::wstring(p + 1, *p);
}

}  // namespace brivo::host::testing
