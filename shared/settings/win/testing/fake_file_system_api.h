#pragma once
// The real file system with chosen calls made to fail or to answer differently, for the paths
// Wine cannot produce (a full disk, a reparse point, a missing known folder).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shared/settings/win/file_system_api.h"

namespace SASM::win {

class FakeFileSystemApi : public FileSystemApi {
 public:
  // System folders: nullptr forwards to Windows, "" fails, anything else is the answer.
  const wchar_t* wow64_folder = nullptr;
  const wchar_t* system_folder = nullptr;

  // Known folders by CSIDL (without CSIDL_FLAG_CREATE); absent ones fail when set is true.
  bool fake_known_folders = false;
  std::map<int, std::wstring> known_folders;
  int known_folder_calls = 0;
  // Shell Folders values; absent ones fail when set is true.
  bool fake_shell_folders = false;
  std::map<std::string, std::string> shell_folders;

  // Writing: fail the Nth Write call (1-based), write short, fail flush or move.
  int fail_write_call = 0;
  bool short_write = false;
  bool fail_flush = false;
  bool fail_move = false;
  DWORD move_error = ERROR_ACCESS_DENIED;  // the last error of a failed move
  // Called before the real move with the target's path; lets a test look at the target then.
  std::wstring target_before_move;
  std::string target_content_before_move;

  // Folders and files that look like reparse points, by full path.
  std::set<std::wstring> reparse_points;
  std::set<std::wstring> fail_remove_file;
  std::vector<std::wstring> listed;
  std::vector<std::wstring> removed_folders;
  std::vector<std::wstring> removed_files;

  UINT SystemWow64Folder(wchar_t* buffer, UINT size) override;
  UINT SystemFolder(wchar_t* buffer, UINT size) override;
  HRESULT KnownFolder(int csidl, std::wstring& path) override;
  bool ShellFolderValue(const char* value_name, std::string& ansi) override;
  BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written) override;
  BOOL Flush(HANDLE file) override;
  BOOL Move(const std::wstring& from, const std::wstring& to, DWORD flags) override;
  BOOL RemoveFile(const std::wstring& path) override;
  BOOL RemoveFolder(const std::wstring& path) override;
  DWORD Attributes(const std::wstring& path) override;
  bool List(const std::wstring& folder, std::vector<FolderEntry>& entries) override;

 private:
  int write_calls_ = 0;
};

}  // namespace SASM::win
