#pragma once
// The data sender's file operations in the user's tree as the service makes them: every call
// runs as the interactive user, nothing follows a reparse point, a dump still open for writing
// is left alone, and aggregate files are only ever created new or replaced by a rename.
#include <windows.h>

#include <cstdint>
#include <string>

#include "feedback/core/sender_file_system.h"
#include "feedback/win/interactive_user.h"
#include "shared/win32/unique_handle.h"

namespace brivo::feedback {

// The Win32 file calls of the sender, one virtual per call; failures leave GetLastError set.
// A test overrides a call to fail it, to report a reparse point or to record what was asked.
class SenderFileApi {
 public:
  virtual ~SenderFileApi() = default;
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
  virtual bool Remove(const std::wstring& path);
};

SenderFileApi& RealSenderFileApi();

// The share mode of a dump or aggregate file opened for reading: other readers may stay,
// writers may not, so a file still being written cannot be opened (kBusy).
inline constexpr DWORD kSenderReadShare = FILE_SHARE_READ;

class WinSenderFiles : public SenderFileSystem {
 public:
  WinSenderFiles(InteractiveUser& user, SenderFileApi& api) : user_(user), api_(api) {}

  std::string Join(const std::string& folder, const std::string& name) override;
  std::unique_ptr<SenderFileReader> OpenRead(const std::string& path,
                                             OpenStatus& status) override;
  std::unique_ptr<SenderFileWriter> CreateNew(const std::string& path,
                                              OpenStatus& status) override;
  // For temporaries: an existing file of that name is removed first (a link is refused, not
  // removed), then the name is created new.
  std::unique_ptr<SenderFileWriter> CreateAlways(const std::string& path,
                                                 OpenStatus& status) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& path) override;

 private:
  std::unique_ptr<SenderFileWriter> Create(const std::wstring& path, OpenStatus& status);

  InteractiveUser& user_;
  SenderFileApi& api_;
};

}  // namespace brivo::feedback
