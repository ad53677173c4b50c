#pragma once
// The Win32 file, folder and shell calls of the settings library, one virtual per call. The
// real implementation forwards to Windows; a test derives from it and overrides the one call it
// needs to fail (a full disk, a reparse point Wine cannot make, a missing known folder).
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace SASM::win {

struct FolderEntry {
  std::wstring name;
  DWORD attributes = 0;
  FILETIME last_write{};
  std::uint64_t size = 0;
};

class FileSystemApi {
 public:
  virtual ~FileSystemApi() = default;

  // System folders: GetSystemWow64DirectoryW / GetSystemDirectoryW.
  virtual UINT SystemWow64Folder(wchar_t* buffer, UINT size);
  virtual UINT SystemFolder(wchar_t* buffer, UINT size);
  // SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, ...).
  virtual HRESULT KnownFolder(int csidl, std::wstring& path);
  // HKCU\...\Explorer\Shell Folders value as ANSI text of at most 260 bytes.
  virtual bool ShellFolderValue(const char* value_name, std::string& ansi);

  virtual HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags);
  virtual BOOL Read(HANDLE file, void* buffer, DWORD size, DWORD* read);
  virtual BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written);
  virtual BOOL Flush(HANDLE file);
  virtual BOOL Close(HANDLE file);
  // GetTempFileNameW(folder, prefix, 0, ...): creates a new empty file with a unique name.
  virtual UINT MakeTempFile(const std::wstring& folder, const wchar_t* prefix, std::wstring& path);
  virtual BOOL Move(const std::wstring& from, const std::wstring& to, DWORD flags);
  virtual BOOL RemoveFile(const std::wstring& path);
  virtual BOOL RemoveFolder(const std::wstring& path);
  virtual BOOL MakeFolder(const std::wstring& path);
  virtual DWORD Attributes(const std::wstring& path);
  virtual BOOL AttributesEx(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data);
  // Every entry of folder\* in enumeration order, "." and ".." included; false when the
  // enumeration cannot start.
  virtual bool List(const std::wstring& folder, std::vector<FolderEntry>& entries);
  // SHFileOperationW FO_DELETE with FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI.
  virtual int ShellDelete(const std::wstring& path);
  virtual FILETIME Now();
};

// The process's real implementation.
FileSystemApi& RealFileSystemApi();

}  // namespace SASM::win
