/*
 * Narrows the process's library search, and resolves bare library names to full system-folder
 * paths, so that Load never hands LoadLibraryW a bare name.
 */
#include "shared/win32/system_library.h"

#include <shlobj.h>

#include "shared/win32/utf.h"

namespace brivo::win {

void SearchSystemFolderOnly() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  // kernel32 is always the system's own; the entry point is looked up so the programs still
  // start where it does not exist.
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  // When the entry point exists and succeeds, only the system folder is searched; otherwise
  // SetDllDirectoryW with an empty string takes the current folder out of the search.
  if (set_default && set_default(kSearchSystem32)) return;
  ::SetDllDirectoryW(L"");
}

std::wstring SystemLibrary::ResolvePath(std::wstring_view name) {
  if (name.empty()) return {};
  // Any backslash, slash or colon counts as a directory part, so ".\x.dll" and "C:x.dll" are
  // passed through unresolved.
  if (name.find_first_of(L"\\/:") != std::wstring_view::npos) return std::wstring(name);
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return {};
  }
  std::wstring path(folder);
  if (path.empty()) return {};
  path += L'\\';
  path += name;
  // With MAX_PATH at 260, a 300-character name fails here even though the system folder was found.
  if (path.size() >= MAX_PATH) return {};
  return path;
}

bool SystemLibrary::Load(std::string_view name) {
  // The held module is freed first, so a failed load leaves the object empty rather than holding
  // the previous library.
  module_.reset();
  const std::wstring path = ResolvePath(Widen(name));
  if (path.empty()) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  module_.reset(::LoadLibraryW(path.c_str()));
  return static_cast<bool>(module_);
}

}  // namespace brivo::win
