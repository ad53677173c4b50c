#include "shared/settings/win/windows_file_manager.h"

#include <shlobj.h>

#include <new>
#include <vector>

#include "shared/settings/config_store.h"
#include "shared/settings/owned_string.h"
#include "shared/win32/utf.h"

namespace SASM {

namespace win {

FolderCache& ProcessFolderCache() {
  static FolderCache cache;
  return cache;
}

}  // namespace win

namespace {

using brivo::win::Narrow;
using brivo::win::Widen;

constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
// Bounds recursion through pathological trees; real paths stop far earlier (MAX_PATH).
constexpr int kMaxDepth = 512;

std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool IsDotEntry(const std::wstring& name) { return name == L"." || name == L".."; }

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\..." or "\\server\share...": anything else ("", "name", "\name", "X:name") resolves
// against the current folder or drive, and an empty folder name would make "\*" the drive's
// root, so a system-wide deletion would walk the whole drive.
bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') ||
                           (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && IsSeparator(path[2])) {
    return true;
  }
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         !IsSeparator(path[2]);
}

// A junction or symbolic link: never walked into, since its target may lie anywhere (a
// system-wide process deletes inside user-writable trees).
bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

WindowsFileManager::WindowsFileManager()
    : WindowsFileManager(win::RealFileSystemApi(), ReadBool(ReadSetting("EnableLocalAppData")),
                         win::ProcessFolderCache()) {}

WindowsFileManager::WindowsFileManager(win::FileSystemApi& api, bool use_local_app_data,
                                       win::FolderCache& cache)
    : api_(api), use_local_app_data_(use_local_app_data), cache_(cache) {}

bool WindowsFileManager::DeletePath(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (!IsFullPath(wide)) return false;
  switch (api_.ShellDelete(wide)) {
    // Deleted, or not there to delete: the shell reports a missing path as 2, a path under a
    // missing folder as 124, and some missing paths as 1026.
    case 0:
    case 2:
    case 124:
    case 1026:
      return true;
    default:
      return false;
  }
}

void WindowsFileManager::DeleteByAgeBelow(const std::wstring& folder, std::uint64_t now,
                                          std::uint64_t min_age, std::uint64_t max_age,
                                          Walk& walk) {
  std::vector<win::FolderEntry> entries;
  if (!api_.List(folder, entries)) {
    walk.ok = false;
    return;
  }
  for (const win::FolderEntry& entry : entries) {
    if (IsDotEntry(entry.name)) continue;
    const std::wstring path = folder + L"\\" + entry.name;
    // Looked at again just before descending, so a folder swapped for a link after the listing
    // is still not followed.
    if (IsFolder(entry.attributes) &&
        (IsReparsePoint(entry.attributes) || IsReparsePoint(api_.Attributes(path)))) {
      // Removes the link itself; its target's content is left alone.
      if (!api_.RemoveFolder(path)) walk.remaining = true;
    } else if (IsFolder(entry.attributes)) {
      Walk sub;
      DeleteByAgeBelow(path, now, min_age, max_age, sub);
      if (!sub.ok || sub.remaining || !api_.RemoveFolder(path)) walk.remaining = true;
    } else {
      // Unsigned and wrapping on purpose: a file dated slightly in the future has a huge age.
      const std::uint64_t age = now - Ticks(entry.last_write);
      if (age <= min_age || age >= max_age) {
        walk.remaining = true;
      } else if (!api_.RemoveFile(path)) {
        walk.remaining = true;
      }
    }
  }
}

bool WindowsFileManager::DeleteByAge(const std::string& folder, std::uint64_t min_age_seconds,
                                     std::uint64_t max_age_seconds) {
  const std::uint64_t now = Ticks(api_.Now());
  const std::wstring root = Widen(folder);
  if (!IsFullPath(root)) return false;
  // A folder that is itself a link is unlinked, never emptied.
  if (IsReparsePoint(api_.Attributes(root))) return api_.RemoveFolder(root) != FALSE;
  Walk walk;
  // Products wrap in 64 bits, so a maximum of all ones keeps only files up to 1 s in the future.
  DeleteByAgeBelow(root, now, min_age_seconds * kTicksPerSecond,
                   max_age_seconds * kTicksPerSecond, walk);
  if (!walk.ok) return false;
  if (walk.remaining) return true;
  return api_.RemoveFolder(root) != FALSE;
}

std::uint64_t WindowsFileManager::SizeBelow(const std::wstring& folder, int depth) {
  std::vector<win::FolderEntry> entries;
  if (depth > kMaxDepth || !api_.List(folder, entries)) return 0;
  std::uint64_t total = 0;
  for (const win::FolderEntry& entry : entries) {
    if (IsDotEntry(entry.name)) continue;
    if (IsFolder(entry.attributes)) {
      // A linked folder is not followed: it could loop back or reach another volume.
      if (!IsReparsePoint(entry.attributes)) {
        total += SizeBelow(folder + L"\\" + entry.name, depth + 1);
      }
    } else {
      total += entry.size;
    }
  }
  return total;
}

std::uint64_t WindowsFileManager::GetSize(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (!IsFullPath(wide)) return 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!api_.AttributesEx(wide, data)) return 0;
  if (IsFolder(data.dwFileAttributes)) {
    return IsReparsePoint(data.dwFileAttributes) ? 0 : SizeBelow(wide, 0);
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool WindowsFileManager::EnsureFolder(const std::wstring& path, int depth) {
  if (api_.MakeFolder(path) || ::GetLastError() == ERROR_ALREADY_EXISTS) return true;
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut == 0 || depth > kMaxDepth) return false;
  EnsureFolder(path.substr(0, cut), depth + 1);
  return api_.MakeFolder(path) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WindowsFileManager::CreateFolder(const std::string& parent, const std::string& name) {
  const std::wstring wide_parent = Widen(parent);
  if (!IsFullPath(wide_parent) || name.empty()) return false;
  EnsureFolder(wide_parent, 0);
  return api_.MakeFolder(wide_parent + L"\\" + Widen(name)) ||
         ::GetLastError() == ERROR_ALREADY_EXISTS;
}

std::string WindowsFileManager::RoamingFolderWith(const char* tail) {
  std::wstring folder;
  if (FAILED(api_.KnownFolder(CSIDL_APPDATA, folder)) || folder.empty()) return {};
  return Narrow(folder) + tail;
}

std::string WindowsFileManager::ComputePlayerDataFolder() {
  std::wstring folder;
  const int csidl = (use_local_app_data_ ? CSIDL_LOCAL_APPDATA : CSIDL_APPDATA) | CSIDL_FLAG_CREATE;
  if (FAILED(api_.KnownFolder(csidl, folder)) || folder.empty()) {
    // Older profiles without the shell folder API still record the folders here.
    std::string ansi;
    if (!api_.ShellFolderValue(use_local_app_data_ ? "Local AppData" : "AppData", ansi) ||
        ansi.empty()) {
      return {};  // never a path relative to the current drive's root
    }
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(),
                                             static_cast<int>(ansi.size()), nullptr, 0);
    if (needed <= 0) return {};
    folder.assign(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), folder.data(),
                          needed);
    if (folder.back() == L'/' || folder.back() == L'\\') folder.pop_back();
  }
  return Narrow(folder) + "\\Tessaline\\Brivo Player";
}

template <typename Compute>
std::string CachedSlot(std::mutex& mutex, std::string& slot, Compute compute) {
  std::lock_guard<std::mutex> lock(mutex);
  if (slot.empty()) slot = compute();
  return slot;
}

std::string WindowsFileManager::PathSeparator() {
  return CachedSlot(cache_.mutex, cache_.path_separator, [] { return std::string("\\"); });
}

std::string WindowsFileManager::AssetCacheFolder() {
  return CachedSlot(cache_.mutex, cache_.asset_cache,
                    [this] { return RoamingFolderWith("\\Velmont\\Brivo Player\\AssetCache"); });
}

std::string WindowsFileManager::VBCacheFolder() {
  return CachedSlot(cache_.mutex, cache_.vb_cache,
                    [this] { return RoamingFolderWith("\\Velmont\\Brivo Player\\VBCache"); });
}

std::string WindowsFileManager::PlayerDataFolder() {
  return CachedSlot(cache_.mutex, cache_.player_data, [this] { return ComputePlayerDataFolder(); });
}

std::string WindowsFileManager::VPSPrivateDataFolder() {
  return CachedSlot(cache_.mutex, cache_.vps_private_data, [this] {
    return RoamingFolderWith("\\Velmont\\Brivo Player\\VPSPrivateData2");
  });
}

std::unique_ptr<StringVector> WindowsFileManager::ListFolder(const std::string& folder) {
  std::vector<win::FolderEntry> entries;
  try {
    const std::wstring wide = Widen(folder);
    if (!IsFullPath(wide) || !api_.List(wide, entries)) return nullptr;
    auto names = std::make_unique<StringVector>();
    for (const win::FolderEntry& entry : entries) {
      // Skipped by name rather than by position: a drive's root lists no dot entries.
      if (IsDotEntry(entry.name)) continue;
      if (!names->Append(OwnedString(Narrow(entry.name)))) return nullptr;
    }
    names->SortNumericAware();
    return names;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace SASM
