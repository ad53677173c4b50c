#pragma once
// The file and folder calls of the feedback data folders, one virtual per call: the real
// implementation forwards to Windows; a test overrides the call it needs to fail or to report a
// reparse point.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/win32/unique_handle.h"

namespace brivo::feedback {

struct FolderEntry {
  std::wstring name;
  DWORD attributes = 0;
  std::uint64_t created = 0;  // UTC file time

  bool is_folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool is_reparse_point() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  bool is_dot() const { return name == L"." || name == L".."; }
};

class FolderApi {
 public:
  virtual ~FolderApi() = default;
  virtual bool MakeFolder(const std::wstring& path);  // GetLastError tells why not
  // Entries of folder\* in enumeration order ("." and ".." included); false when it cannot start.
  virtual bool List(const std::wstring& folder, std::vector<FolderEntry>& entries);
  virtual bool RemoveFile(const std::wstring& path);
  virtual bool RemoveFolder(const std::wstring& path);
  virtual bool FolderEmpty(const std::wstring& path);
  virtual DWORD Attributes(const std::wstring& path);  // INVALID_FILE_ATTRIBUTES when missing
  virtual brivo::win::UniqueHandle OpenFile(const std::wstring& path, DWORD access, DWORD share,
                                            DWORD disposition, DWORD attributes);
  virtual std::uint64_t NowUtc();
  virtual SYSTEMTIME LocalNow();
};

FolderApi& RealFolderApi();

}  // namespace brivo::feedback
