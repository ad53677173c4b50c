#pragma once
// The user's data tree over Win32, as the service touches it: every call runs as the interactive
// user (without the user no call is made at all), nothing is opened, listed or written through
// a link, and a file another process still has open for writing is reported busy.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feedback/core/user_data_tree.h"
#include "feedback/win/interactive_user.h"
#include "shared/win32/unique_handle.h"

namespace brivo::feedback {

// One name of a folder as FindFirstFileW/FindNextFileW give it.
struct FoundEntry {
  std::wstring name;
  DWORD attributes = 0;
  std::uint64_t created = 0;  // UTC file time
};

// The Win32 calls of the tree, one virtual per call; failures leave GetLastError set. A test
// overrides a call to fail it, to report a link, or to record what was asked and whether it ran
// as the user.
class DataTreeCalls {
 public:
  virtual ~DataTreeCalls() = default;
  virtual brivo::win::UniqueHandle Open(const std::wstring& path, DWORD access, DWORD share,
                                        DWORD disposition, DWORD flags);
  virtual DWORD Attributes(const std::wstring& path);  // INVALID_FILE_ATTRIBUTES when missing
  // The attributes of an open file (GetFileInformationByHandle).
  virtual bool HandleAttributes(HANDLE file, DWORD& attributes);
  virtual bool Size(HANDLE file, std::uint64_t& size);
  virtual bool Read(HANDLE file, char* buffer, DWORD capacity, DWORD& got);
  virtual bool Write(HANDLE file, const char* bytes, DWORD size, DWORD& written);
  virtual bool Flush(HANDLE file);
  virtual bool Move(const std::wstring& from, const std::wstring& to, DWORD flags);
  virtual bool RemoveFile(const std::wstring& path);
  virtual bool MakeFolder(const std::wstring& path);
  virtual bool RemoveFolder(const std::wstring& path);
  // Entries of folder\* in enumeration order ("." and ".." included); false when it cannot start.
  virtual bool Find(const std::wstring& folder, std::vector<FoundEntry>& entries);
};

DataTreeCalls& RealDataTreeCalls();

// The share mode of a file opened for reading: other readers may stay, writers may not, so a
// file still being written cannot be opened (kBusy).
inline constexpr DWORD kReadShare = FILE_SHARE_READ;
// The share mode of a file being written: readers may look (a dump can be inspected while its
// player still sends), no one else may write.
inline constexpr DWORD kWriteShare = FILE_SHARE_READ;

class WinUserDataTree : public UserDataTree {
 public:
  WinUserDataTree(InteractiveUser& user, DataTreeCalls& calls) : user_(user), calls_(calls) {}
  using UserDataTree::CreateNew;

  std::string Join(const std::string& folder, const std::string& name) override;
  bool Reaches(const std::string& path) override;
  bool List(const std::string& folder, std::vector<TreeEntry>& entries) override;
  std::unique_ptr<DataFileReader> OpenRead(const std::string& path,
                                           OpenStatus& status) override;
  std::unique_ptr<DataFileWriter> CreateNew(const std::string& path, OpenStatus& status,
                                            NewFile kind) override;
  OpenStatus CreateFolder(const std::string& path) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& path) override;

 private:
  InteractiveUser& user_;
  DataTreeCalls& calls_;
};

// The UTF-16 form of a path that fits in MAX_PATH, or nothing: a longer path makes the
// operation fail instead of being cut.
std::optional<std::wstring> WinPath(const std::string& path);

}  // namespace brivo::feedback
