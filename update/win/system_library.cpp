/*
 * Loads a module by full path: a bare name is joined to the system folder, while a name holding a
 * slash, backslash or colon is used unchanged.
 */
#include "update/win/system_library.h"

#include <shlobj.h>

#include "shared/win32/utf.h"

namespace brivo::update::win {

std::wstring SystemLibrary::ResolvePath(std::wstring_view name) {
  if (name.empty()) return {};
  if (name.find_first_of(L"\\/:") != std::wstring_view::npos) return std::wstring(name);
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return {};
  }
  std::wstring path(folder);
  if (path.empty()) return {};
  path += L'\\';
  path += name;
  // A joined path that reaches MAX_PATH is rejected as empty.
  if (path.size() >= MAX_PATH) return {};
  return path;
}

bool SystemLibrary::Load(std::string_view name) {
  // Releases any earlier module first, so a failed load leaves none loaded.
  module_.reset();
  const std::wstring path = ResolvePath(brivo::win::Widen(name));
  if (path.empty()) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  module_.reset(::LoadLibraryW(path.c_str()));
  return static_cast<bool>(module_);
}

}  // namespace brivo::update::win
