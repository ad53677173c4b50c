/*
 * Carries out the sender's file operations over a replaceable table of Win32 calls. Each public
 * WinSenderFiles method converts the UTF-8 path with WinPath, opens an InteractiveUser::Scope, and
 * returns failure before any call when either step fails. Opens pass FILE_FLAG_OPEN_REPARSE_POINT,
 * and a reparse point found by attributes is refused with kLink. The returned reader or writer
 * wraps the open handle and sends Size, Read, Write and Flush through the same table, after the
 * scope that opened it has ended.
 */
#include "feedback/win/sender_files_win.h"

#include <algorithm>
#include <limits>

#include "feedback/core/feedback_paths.h"
#include "feedback/win/feedback_folders.h"

namespace brivo::feedback {

using brivo::win::UniqueHandle;

namespace {

// GetFileAttributesW returns INVALID_FILE_ATTRIBUTES on any failure, so "missing" here covers
// every name whose attributes could not be read.
bool Missing(DWORD attributes) { return attributes == INVALID_FILE_ATTRIBUTES; }
bool IsLink(DWORD attributes) {
  // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit included, so a missing name is
  // ruled out first; otherwise it would count as a link.
  return !Missing(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool NotFound(DWORD error) {
  // The first is a missing file, the second a missing folder on the way; both count as missing.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

class HandleReader : public SenderFileReader {
 public:
  HandleReader(SenderFileApi& api, UniqueHandle file) : api_(api), file_(std::move(file)) {}
  std::optional<std::uint64_t> Size() override {
    std::uint64_t size = 0;
    if (!api_.Size(file_.get(), size)) return std::nullopt;
    return size;
  }
  std::size_t Read(char* buffer, std::size_t capacity) override {
    // After a failure every later read returns 0 at once, and Failed() tells that 0 apart from the
    // end of the file.
    if (failed_) return 0;
    // ReadFile takes a DWORD count, so a larger capacity is cut to the DWORD maximum and the
    // caller simply gets a short read.
    const DWORD ask = static_cast<DWORD>(
        std::min<std::size_t>(capacity, std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!api_.Read(file_.get(), buffer, ask, got)) {
      failed_ = true;
      return 0;
    }
    return got;
  }
  bool Failed() const override { return failed_; }

 private:
  SenderFileApi& api_;
  UniqueHandle file_;
  bool failed_ = false;
};

class HandleWriter : public SenderFileWriter {
 public:
  HandleWriter(SenderFileApi& api, UniqueHandle file) : api_(api), file_(std::move(file)) {}
  bool Write(const char* bytes, std::size_t size) override {
    // Loops because one WriteFile may write fewer bytes than asked; stops after an earlier failure
    // or once Close has released the handle.
    while (!failed_ && size > 0 && file_) {
      const DWORD ask = static_cast<DWORD>(
          std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
      DWORD written = 0;
      // A success that wrote nothing counts as a failure, since the loop would otherwise never
      // end.
      if (!api_.Write(file_.get(), bytes, ask, written) || written == 0) {
        failed_ = true;
        break;
      }
      bytes += written;
      size -= written;
    }
    // False after any failure or after Close, so bytes never silently go nowhere.
    return !failed_ && file_;
  }
  bool Close() override {
    // A second Close returns false, because the first released the handle.
    if (!file_) return false;
    const bool flushed = api_.Flush(file_.get());
    // release() gives the handle up so UniqueHandle does not close it again, and the close result
    // is kept.
    const bool closed = CloseHandle(file_.release()) != 0;
    // A write failure seen earlier makes Close fail too, so the caller can check one result for
    // the whole file.
    return !failed_ && flushed && closed;
  }

 private:
  SenderFileApi& api_;
  UniqueHandle file_;
  bool failed_ = false;
};

}  // namespace

UniqueHandle SenderFileApi::Open(const std::wstring& path, DWORD access, DWORD share,
                                 DWORD disposition, DWORD flags) {
  return UniqueHandle(
      CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

DWORD SenderFileApi::Attributes(const std::wstring& path) {
  return GetFileAttributesW(path.c_str());
}

bool SenderFileApi::HandleAttributes(HANDLE file, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

bool SenderFileApi::Size(HANDLE file, std::uint64_t& size) {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(file, &value)) return false;
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool SenderFileApi::Read(HANDLE file, char* buffer, DWORD capacity, DWORD& got) {
  return ReadFile(file, buffer, capacity, &got, nullptr) != 0;
}

bool SenderFileApi::Write(HANDLE file, const char* bytes, DWORD size, DWORD& written) {
  return WriteFile(file, bytes, size, &written, nullptr) != 0;
}

bool SenderFileApi::Flush(HANDLE file) { return FlushFileBuffers(file) != 0; }

bool SenderFileApi::Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  return MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

bool SenderFileApi::Remove(const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }

// One adapter for the process, built on first use.
SenderFileApi& RealSenderFileApi() {
  static SenderFileApi api;
  return api;
}

std::string WinSenderFiles::Join(const std::string& folder, const std::string& name) {
  return JoinPath(folder, name);
}

std::unique_ptr<SenderFileReader> WinSenderFiles::OpenRead(const std::string& path,
                                                           OpenStatus& status) {
  // kFailed stands unless a later step sets a more exact status, so every early return, path
  // conversion and impersonation included, reports kFailed.
  status = OpenStatus::kFailed;
  const std::optional<std::wstring> wide = WinPath(path);
  // A path WinPath cannot convert, such as one longer than MAX_PATH, is refused before any Win32
  // call.
  if (!wide) return nullptr;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return nullptr;
  // Opening the reparse point itself, never its target, and denying writers.
  UniqueHandle file = api_.Open(*wide, GENERIC_READ, kSenderReadShare, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                                    FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) {
    // Read at once, before any other call can change the last error.
    const DWORD error = GetLastError();
    if (NotFound(error)) status = OpenStatus::kMissing;
    if (error == ERROR_SHARING_VIOLATION) status = OpenStatus::kBusy;
    return nullptr;
  }
  DWORD attributes = 0;
  // The link test runs on the opened handle, not on the name, so it describes the very file that
  // would be read.
  if (!api_.HandleAttributes(file.get(), attributes)) return nullptr;
  if (IsLink(attributes)) {
    status = OpenStatus::kLink;
    return nullptr;
  }
  // A folder gets kFailed, not a status of its own.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return nullptr;
  status = OpenStatus::kOk;
  return std::make_unique<HandleReader>(api_, std::move(file));
}

std::unique_ptr<SenderFileWriter> WinSenderFiles::Create(const std::wstring& path,
                                                         OpenStatus& status) {
  // CREATE_NEW fails on any existing name, a link included, so nothing is written through one.
  UniqueHandle file = api_.Open(path, GENERIC_WRITE, 0, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) {
    const DWORD error = GetLastError();
    // A taken name, a link included, maps to kExists; a missing folder on the way maps to
    // kMissing; anything else maps to kFailed.
    status = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? OpenStatus::kExists
             : NotFound(error)                                           ? OpenStatus::kMissing
                                                                         : OpenStatus::kFailed;
    return nullptr;
  }
  status = OpenStatus::kOk;
  return std::make_unique<HandleWriter>(api_, std::move(file));
}

std::unique_ptr<SenderFileWriter> WinSenderFiles::CreateNew(const std::string& path,
                                                            OpenStatus& status) {
  status = OpenStatus::kFailed;
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return nullptr;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return nullptr;
  return Create(*wide, status);
}

std::unique_ptr<SenderFileWriter> WinSenderFiles::CreateAlways(const std::string& path,
                                                               OpenStatus& status) {
  status = OpenStatus::kFailed;
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return nullptr;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return nullptr;
  // Checked by name before any removal, so a link is refused without being deleted.
  const DWORD attributes = api_.Attributes(*wide);
  if (IsLink(attributes)) {
    status = OpenStatus::kLink;
    return nullptr;
  }
  // A name that vanished between the check and the removal is not an error; any other removal
  // failure returns with kFailed and leaves the file as it was.
  if (!Missing(attributes) && !api_.Remove(*wide) && !NotFound(GetLastError())) return nullptr;
  return Create(*wide, status);
}

// A missing name has no link bit, so a missing target is allowed and the rename creates it; a
// missing source lets the move itself fail.
bool WinSenderFiles::Replace(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = WinPath(from);
  const std::optional<std::wstring> target = WinPath(to);
  if (!source || !target) return false;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return false;
  // A rename moves directory entries, never what a link points to; a link in place of either
  // file is still refused, so no link ever takes an aggregate file's name.
  if (IsLink(api_.Attributes(*source)) || IsLink(api_.Attributes(*target))) return false;
  // MOVEFILE_REPLACE_EXISTING lets the rename take the name of an existing target in one step.
  return api_.Move(*source, *target, MOVEFILE_REPLACE_EXISTING);
}

// Succeeds when the name is already gone, so deleting twice is no failure; the error is read
// inside the scope, right after the removal.
bool WinSenderFiles::Delete(const std::string& path) {
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return false;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return false;
  // DeleteFileW removes a link itself, never its target.
  return api_.Remove(*wide) || NotFound(GetLastError());
}

}  // namespace brivo::feedback
