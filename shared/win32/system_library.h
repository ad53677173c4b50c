#pragma once
// Loads a system library by its full path in the system folder, so a planted copy of the same
// name in the current or program folder is never picked up.
#include <windows.h>

#include <string>
#include <string_view>

#include "shared/win32/unique_handle.h"

namespace brivo::win {

// First thing in every program: whatever is loaded by name from now on (by the system's own
// libraries too) comes from the system folder only, never from the program's folder or the
// current one. Where the call is missing (older systems without the update that brings it), the
// current folder at least is taken out of the search.
void SearchSystemFolderOnly();

class SystemLibrary {
 public:
  // A bare name ("crypt32.dll") is loaded from the system folder; a name with a directory
  // part is loaded as given. Frees a library held before.
  bool Load(std::string_view name);
  void Free() { module_.reset(); }
  HMODULE get() const { return module_.get(); }
  explicit operator bool() const { return static_cast<bool>(module_); }

  // The entry point as a function pointer of type F; null when missing.
  template <typename F>
  F Get(const char* name) const {
    if (!module_) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module_.get(), name)));
  }

  // "<system folder>\<name>" for a bare name, the name itself otherwise; empty when the
  // system folder is unknown or the path would not fit MAX_PATH.
  static std::wstring ResolvePath(std::wstring_view name);

 private:
  UniqueModule module_;
};

}  // namespace brivo::win
