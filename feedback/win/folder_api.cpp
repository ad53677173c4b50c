/*
 * Forwards each FolderApi call straight to the matching Windows call, turning BOOL results into
 * bool and FILETIME values into one 64-bit number. RealFolderApi hands out a single function-local
 * static instance, built on first use.
 */
#include "feedback/win/folder_api.h"

#include <shlwapi.h>

namespace brivo::feedback {

namespace {
// Puts the high 32 bits above the low 32 bits, so high 1 and low 5 give 4294967301, a count of
// 100-nanosecond intervals that compares in time order.
std::uint64_t FileTimeValue(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
}  // namespace

bool FolderApi::MakeFolder(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool FolderApi::List(const std::wstring& folder, std::vector<FolderEntry>& entries) {
  WIN32_FIND_DATAW data{};
  // A successful FindFirstFileW has already filled data with the first entry.
  brivo::win::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return false;
  // A do-while, so that first entry is kept; entries are appended and never cleared, and the loop
  // ends when FindNextFileW reports no further entry or fails.
  do {
    entries.push_back({data.cFileName, data.dwFileAttributes, FileTimeValue(data.ftCreationTime)});
  } while (FindNextFileW(find.get(), &data));
  return true;
}

bool FolderApi::RemoveFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }

bool FolderApi::RemoveFolder(const std::wstring& path) {
  return RemoveDirectoryW(path.c_str()) != 0;
}

bool FolderApi::FolderEmpty(const std::wstring& path) {
  return PathIsDirectoryEmptyW(path.c_str()) != 0;
}

DWORD FolderApi::Attributes(const std::wstring& path) {
  return GetFileAttributesW(path.c_str());
}

brivo::win::UniqueHandle FolderApi::OpenFile(const std::wstring& path, DWORD access,
                                               DWORD share, DWORD disposition, DWORD attributes) {
  return brivo::win::UniqueHandle(
      ::CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr));
}

std::uint64_t FolderApi::NowUtc() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return FileTimeValue(now);
}

SYSTEMTIME FolderApi::LocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now;
}

FolderApi& RealFolderApi() {
  static FolderApi api;
  return api;
}

}  // namespace brivo::feedback
