/*
 * Implements each FileSystemApi virtual as a direct forward to the matching Win32, shell or
 * registry call, adapting only buffers and strings. KnownFolder, ShellFolderValue and MakeTempFile
 * fill fixed MAX_PATH buffers and assign their string outputs only on success. List and
 * ShellDelete build the argument forms those calls need. RealFileSystemApi hands out one shared
 * instance for code that needs no substitute.
 */
#include "shared/settings/win/file_system_api.h"

#include <shellapi.h>
#include <shlobj.h>

#include "shared/win32/unique_handle.h"

namespace SASM::win {

UINT FileSystemApi::SystemWow64Folder(wchar_t* buffer, UINT size) {
  return ::GetSystemWow64DirectoryW(buffer, size);
}

UINT FileSystemApi::SystemFolder(wchar_t* buffer, UINT size) {
  return ::GetSystemDirectoryW(buffer, size);
}

HRESULT FileSystemApi::KnownFolder(int csidl, std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  // SHGetFolderPathW writes at most MAX_PATH characters, so the fixed buffer suffices; on failure
  // path keeps its previous content.
  HRESULT hr = ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  if (SUCCEEDED(hr)) path = buffer;
  return hr;
}

bool FileSystemApi::ShellFolderValue(const char* value_name, std::string& ansi) {
  brivo::win::UniqueRegKey key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_READ, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  char buffer[MAX_PATH + 1] = {};
  DWORD type = 0;
  // MAX_PATH is passed although the buffer holds MAX_PATH + 1 bytes, keeping one byte free for the
  // terminator added below: a full 260-byte value without NUL is cut at buffer[260].
  DWORD size = MAX_PATH;
  // Only string value types are accepted; any other type reports failure just like a missing
  // value.
  if (::RegQueryValueExA(key.get(), value_name, nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  buffer[size < MAX_PATH ? size : MAX_PATH] = '\0';  // the stored value need not end in NUL
  ansi = buffer;
  return true;
}

HANDLE FileSystemApi::Open(const std::wstring& path, DWORD access, DWORD share,
                           DWORD disposition, DWORD flags) {
  return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

BOOL FileSystemApi::Read(HANDLE file, void* buffer, DWORD size, DWORD* read) {
  return ::ReadFile(file, buffer, size, read, nullptr);
}

BOOL FileSystemApi::Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return ::WriteFile(file, data, size, written, nullptr);
}

BOOL FileSystemApi::Flush(HANDLE file) { return ::FlushFileBuffers(file); }

BOOL FileSystemApi::Close(HANDLE file) { return ::CloseHandle(file); }

UINT FileSystemApi::MakeTempFile(const std::wstring& folder, const wchar_t* prefix,
                                 std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  UINT result = ::GetTempFileNameW(folder.c_str(), prefix, 0, buffer);
  if (result != 0) path = buffer;
  return result;
}

BOOL FileSystemApi::Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  return ::MoveFileExW(from.c_str(), to.c_str(), flags);
}

BOOL FileSystemApi::RemoveFile(const std::wstring& path) { return ::DeleteFileW(path.c_str()); }

BOOL FileSystemApi::RemoveFolder(const std::wstring& path) {
  return ::RemoveDirectoryW(path.c_str());
}

BOOL FileSystemApi::MakeFolder(const std::wstring& path) {
  return ::CreateDirectoryW(path.c_str(), nullptr);
}

DWORD FileSystemApi::Attributes(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str());
}

BOOL FileSystemApi::AttributesEx(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
}

bool FileSystemApi::List(const std::wstring& folder, std::vector<FolderEntry>& entries) {
  WIN32_FIND_DATAW data;
  // The folder\* pattern matches every entry, so "." and ".." are listed too; the find handle is
  // closed when the wrapper leaves scope.
  brivo::win::UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return false;
  // Entries are appended to whatever the caller passed in; the loop ends when FindNextFileW has no
  // more entries or fails.
  do {
    FolderEntry entry;
    entry.name = data.cFileName;
    entry.attributes = data.dwFileAttributes;
    entry.last_write = data.ftLastWriteTime;
    // The two 32-bit halves are joined: a high part of 1 and a low part of 16 give 4294967312
    // bytes.
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find.get(), &data));
  return true;
}

int FileSystemApi::ShellDelete(const std::wstring& path) {
  std::wstring from = path;
  from.push_back(L'\0');  // the list of paths ends with an empty one
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  // Returns SHFileOperationW's own result, zero on success; the flags keep every progress,
  // confirmation and error dialog from appearing.
  return ::SHFileOperationW(&op);
}

FILETIME FileSystemApi::Now() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return now;
}

FileSystemApi& RealFileSystemApi() {
  // A function-local static, created on first use and shared by every caller.
  static FileSystemApi api;
  return api;
}

}  // namespace SASM::win
