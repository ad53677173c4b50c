/*
 * Implements the substitute file system: each overridden call forwards to the real implementation
 * unless a test has set the matching field, in which case it fails with a chosen error or answers
 * from a map. Several calls also record their arguments in public fields for the test to inspect
 * afterwards.
 */
#include "shared/settings/win/testing/fake_file_system_api.h"

#include <shlobj.h>

#include <cwchar>

#include "shared/win32/unique_handle.h"

namespace SASM::win {

namespace {

// Answers like GetSystemDirectoryW: an empty folder fails with 0, one that does not fit returns
// the size needed with its NUL, otherwise it is copied. "C:\s" with size 260 copies five
// characters and returns 4; a 303-character folder returns 304.
UINT CopyFolder(const wchar_t* folder, wchar_t* buffer, UINT size) {
  const std::size_t length = std::wcslen(folder);
  if (length == 0) return 0;
  if (length >= size) return static_cast<UINT>(length + 1);
  std::wmemcpy(buffer, folder, length + 1);
  return static_cast<UINT>(length);
}

}  // namespace

UINT FakeFileSystemApi::SystemWow64Folder(wchar_t* buffer, UINT size) {
  if (wow64_folder == nullptr) return FileSystemApi::SystemWow64Folder(buffer, size);
  return CopyFolder(wow64_folder, buffer, size);
}

UINT FakeFileSystemApi::SystemFolder(wchar_t* buffer, UINT size) {
  if (system_folder == nullptr) return FileSystemApi::SystemFolder(buffer, size);
  return CopyFolder(system_folder, buffer, size);
}

HRESULT FakeFileSystemApi::KnownFolder(int csidl, std::wstring& path) {
  // Counted before forwarding, so calls answered by Windows are included.
  ++known_folder_calls;
  if (!fake_known_folders) return FileSystemApi::KnownFolder(csidl, path);
  // The create flag is masked off, so a query with CSIDL_FLAG_CREATE finds the same entry as one
  // without.
  auto it = known_folders.find(csidl & ~CSIDL_FLAG_CREATE);
  if (it == known_folders.end()) return E_FAIL;
  path = it->second;
  return S_OK;
}

bool FakeFileSystemApi::ShellFolderValue(const char* value_name, std::string& ansi) {
  if (!fake_shell_folders) return FileSystemApi::ShellFolderValue(value_name, ansi);
  auto it = shell_folders.find(value_name);
  if (it == shell_folders.end()) return false;
  ansi = it->second;
  return true;
}

BOOL FakeFileSystemApi::Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  // The counter is raised before comparing, so the first call is number 1 and the default of 0
  // never fails a call.
  if (++write_calls_ == fail_write_call) {
    *written = 0;
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  // Half the bytes are passed on, so 10 requested bytes report 5 written; a one-byte write goes
  // through whole.
  if (short_write && size > 1) {
    return FileSystemApi::Write(file, data, size / 2, written);
  }
  return FileSystemApi::Write(file, data, size, written);
}

BOOL FakeFileSystemApi::Flush(HANDLE file) {
  if (fail_flush) {
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return FileSystemApi::Flush(file);
}

BOOL FakeFileSystemApi::Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  target_before_move = to;
  // The target is captured before the move, failed or not; a missing target gives an invalid
  // handle, the loop is skipped and the capture stays empty.
  target_content_before_move.clear();
  brivo::win::UniqueHandle target(::CreateFileW(to.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
  char chunk[4096];
  DWORD read = 0;
  while (target && ::ReadFile(target.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) {
    target_content_before_move.append(chunk, read);
  }
  target.reset();
  if (fail_move) {
    ::SetLastError(move_error);
    return FALSE;
  }
  return FileSystemApi::Move(from, to, flags);
}

BOOL FakeFileSystemApi::RemoveFile(const std::wstring& path) {
  // Recorded before the failure check, so refused removals are listed too.
  removed_files.push_back(path);
  if (fail_remove_file.count(path) != 0) {
    ::SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return FileSystemApi::RemoveFile(path);
}

BOOL FakeFileSystemApi::RemoveFolder(const std::wstring& path) {
  removed_folders.push_back(path);
  return FileSystemApi::RemoveFolder(path);
}

DWORD FakeFileSystemApi::Attributes(const std::wstring& path) {
  DWORD attributes = FileSystemApi::Attributes(path);
  // The flag is added only to existing paths, so a missing path still reads as
  // INVALID_FILE_ATTRIBUTES.
  if (attributes != INVALID_FILE_ATTRIBUTES && reparse_points.count(path) != 0) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return attributes;
}

bool FakeFileSystemApi::List(const std::wstring& folder, std::vector<FolderEntry>& entries) {
  listed.push_back(folder);
  if (!FileSystemApi::List(folder, entries)) return false;
  for (FolderEntry& entry : entries) {
    if (reparse_points.count(folder + L"\\" + entry.name) != 0) {
      entry.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }
  return true;
}

}  // namespace SASM::win
