/*
 * Implements the user data tree on Win32. Each operation turns the UTF-8 path into a bounded wide
 * path, acts as the interactive user through InteractiveUser::Scope, and reaches the file system
 * only through DataTreeCalls, which tests can replace. Reparse points are refused wherever they
 * could lead a list, read, write, rename or delete outside the tree. Open files are handed out as
 * HandleReader and HandleWriter, which own the handle and take on the user's identity again for
 * each call. Win32 errors are mapped to OpenStatus values so callers can tell missing, existing,
 * busy and linked entries from plain failure.
 */
#include "feedback/win/user_data_tree_win.h"

#include <algorithm>
#include <limits>

#include "feedback/core/feedback_paths.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {

using brivo::win::Narrow;
using brivo::win::UniqueHandle;

namespace {

// INVALID_FILE_ATTRIBUTES only says the query failed, so Missing is also true for a path that
// exists but cannot be queried. IsLink and IsFolder are then false.
bool Missing(DWORD attributes) { return attributes == INVALID_FILE_ATTRIBUTES; }
bool IsLink(DWORD attributes) {
  return !Missing(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool IsFolder(DWORD attributes) {
  return !Missing(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
bool NotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
// Joins the two 32-bit halves into one 64-bit count of 100-nanosecond units. For example, high 1
// and low 2 give 4294967298.
std::uint64_t FileTimeValue(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// Reads and writes run as the user too: the handle was opened as the user, and no call of the
// tree is ever made with the service's own rights.
class HandleReader : public DataFileReader {
 public:
  // Takes the handle over; user and calls are held by reference and must outlive the reader.
  HandleReader(InteractiveUser& user, DataTreeCalls& calls, UniqueHandle file)
      : user_(user), calls_(calls), file_(std::move(file)) {}
  // Returns nullopt when acting as the user or the size query fails. Unlike Read, this does not
  // mark the reader failed.
  std::optional<std::uint64_t> Size() override {
    InteractiveUser::Scope as_user(user_);
    std::uint64_t size = 0;
    if (!as_user.ok() || !calls_.Size(file_.get(), size)) return std::nullopt;
    return size;
  }
  // After one failed read, every later call returns 0 without touching the file. A caller tells
  // end of file from failure by Failed().
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (failed_) return 0;
    InteractiveUser::Scope as_user(user_);
    // A capacity beyond DWORD range is clamped, so one Read may return fewer bytes than asked
    // before end of file.
    const DWORD ask = static_cast<DWORD>(
        std::min<std::size_t>(capacity, std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!as_user.ok() || !calls_.Read(file_.get(), buffer, ask, got)) {
      failed_ = true;
      return 0;
    }
    return got;
  }
  bool Failed() const override { return failed_; }

 private:
  InteractiveUser& user_;
  DataTreeCalls& calls_;
  UniqueHandle file_;
  bool failed_ = false;
};

class HandleWriter : public DataFileWriter {
 public:
  HandleWriter(InteractiveUser& user, DataTreeCalls& calls, UniqueHandle file)
      : user_(user), calls_(calls), file_(std::move(file)) {}
  // The loop continues because a write may take fewer bytes than asked. A zero-byte write counts
  // as failure so the loop cannot spin. After a failure, or once Close has released the handle,
  // every append returns false.
  bool Append(const char* bytes, std::size_t size) override {
    if (failed_ || !file_) return false;
    InteractiveUser::Scope as_user(user_);
    // Failing to act as the user fails the writer for good, not just this append.
    if (!as_user.ok()) failed_ = true;
    while (!failed_ && size > 0) {
      const DWORD ask = static_cast<DWORD>(
          std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
      DWORD written = 0;
      if (!calls_.Write(file_.get(), bytes, ask, written) || written == 0) {
        failed_ = true;
        break;
      }
      bytes += written;
      size -= written;
    }
    return !failed_;
  }
  // The handle is released and closed even when acting as the user or flushing failed, so a second
  // Close returns false. The result is true only if no append failed and both the flush and the
  // close succeeded.
  bool Close() override {
    if (!file_) return false;
    InteractiveUser::Scope as_user(user_);
    const bool flushed = as_user.ok() && calls_.Flush(file_.get());
    const bool closed = CloseHandle(file_.release()) != 0;
    return !failed_ && flushed && closed;
  }

 private:
  InteractiveUser& user_;
  DataTreeCalls& calls_;
  UniqueHandle file_;
  bool failed_ = false;
};

}  // namespace

// A failure is left in GetLastError, which callers read right after checking the handle.
UniqueHandle DataTreeCalls::Open(const std::wstring& path, DWORD access, DWORD share,
                                 DWORD disposition, DWORD flags) {
  return UniqueHandle(
      CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

DWORD DataTreeCalls::Attributes(const std::wstring& path) {
  return GetFileAttributesW(path.c_str());
}

bool DataTreeCalls::HandleAttributes(HANDLE file, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

bool DataTreeCalls::Size(HANDLE file, std::uint64_t& size) {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(file, &value)) return false;
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool DataTreeCalls::Read(HANDLE file, char* buffer, DWORD capacity, DWORD& got) {
  return ReadFile(file, buffer, capacity, &got, nullptr) != 0;
}

bool DataTreeCalls::Write(HANDLE file, const char* bytes, DWORD size, DWORD& written) {
  return WriteFile(file, bytes, size, &written, nullptr) != 0;
}

bool DataTreeCalls::Flush(HANDLE file) { return FlushFileBuffers(file) != 0; }

bool DataTreeCalls::Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  return MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

bool DataTreeCalls::RemoveFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }

bool DataTreeCalls::MakeFolder(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool DataTreeCalls::RemoveFolder(const std::wstring& path) {
  return RemoveDirectoryW(path.c_str()) != 0;
}

// Appends to entries without clearing them, and the results include "." and "..". It is false only
// when the first lookup fails. Any FindNextFileW failure ends the loop, and what was found so far
// is kept.
bool DataTreeCalls::Find(const std::wstring& folder, std::vector<FoundEntry>& entries) {
  WIN32_FIND_DATAW data{};
  brivo::win::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return false;
  do {
    entries.push_back({data.cFileName, data.dwFileAttributes, FileTimeValue(data.ftCreationTime)});
  } while (FindNextFileW(find.get(), &data));
  return true;
}

// One instance for the whole process, made on first use.
DataTreeCalls& RealDataTreeCalls() {
  static DataTreeCalls calls;
  return calls;
}

// An empty wide path, or one of kMaxPathUnits units or more, is refused, so every tree call on it
// fails before any file system call.
std::optional<std::wstring> WinPath(const std::string& path) {
  std::wstring wide = brivo::win::Widen(path);
  if (wide.empty() || wide.size() >= kMaxPathUnits) return std::nullopt;
  return wide;
}

// True when the path can be turned into a usable wide path; whether anything exists there is not
// checked.
bool WinUserDataTree::Reaches(const std::string& path) { return WinPath(path).has_value(); }

std::string WinUserDataTree::Join(const std::string& folder, const std::string& name) {
  return JoinPath(folder, name);
}

bool WinUserDataTree::List(const std::string& folder, std::vector<TreeEntry>& entries) {
  const std::optional<std::wstring> wide = WinPath(folder);
  if (!wide) return false;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return false;
  // Listing a linked folder would hand out names (and so reads and deletes) outside the tree.
  const DWORD attributes = calls_.Attributes(*wide);
  // A missing path yields INVALID_FILE_ATTRIBUTES, so IsFolder is false and the listing fails.
  if (!IsFolder(attributes) || IsLink(attributes)) return false;
  std::vector<FoundEntry> found;
  if (!calls_.Find(*wide, found)) return false;
  // Names are narrowed to UTF-8 and appended after any entries the caller already had.
  for (const FoundEntry& entry : found) {
    if (entry.name == L"." || entry.name == L"..") continue;
    entries.push_back({Narrow(entry.name), IsFolder(entry.attributes), IsLink(entry.attributes),
                       entry.created});
  }
  return true;
}

std::unique_ptr<DataFileReader> WinUserDataTree::OpenRead(const std::string& path,
                                                          OpenStatus& status) {
  // The status starts as kFailed, so each early return that sets nothing else, such as a path that
  // is too long or failing to act as the user, reports failure.
  status = OpenStatus::kFailed;
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return nullptr;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return nullptr;
  // Opening the reparse point itself, never its target, and denying writers.
  UniqueHandle file = calls_.Open(*wide, GENERIC_READ, kReadShare, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                                      FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) {
    const DWORD error = GetLastError();
    // Errors other than these two leave kFailed.
    if (NotFound(error)) status = OpenStatus::kMissing;
    if (error == ERROR_SHARING_VIOLATION) status = OpenStatus::kBusy;
    return nullptr;
  }
  DWORD attributes = 0;
  // The attributes come from the open handle, not the path, so the check covers exactly the object
  // that was opened.
  if (!calls_.HandleAttributes(file.get(), attributes)) return nullptr;
  if (IsLink(attributes)) {
    status = OpenStatus::kLink;
    return nullptr;
  }
  // A folder opened here is reported as kFailed, not as a separate status.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return nullptr;
  status = OpenStatus::kOk;
  return std::make_unique<HandleReader>(user_, calls_, std::move(file));
}

std::unique_ptr<DataFileWriter> WinUserDataTree::CreateNew(const std::string& path,
                                                           OpenStatus& status, NewFile kind) {
  status = OpenStatus::kFailed;
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return nullptr;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return nullptr;
  // CREATE_NEW fails on any existing name, a link included, so nothing is written through one.
  const DWORD attributes = kind == NewFile::kHidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  UniqueHandle file = calls_.Open(*wide, GENERIC_WRITE, kWriteShare, CREATE_NEW,
                                  attributes | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) {
    const DWORD error = GetLastError();
    // An existing name gives kExists, a missing parent folder gives kMissing, and any other error
    // gives kFailed.
    status = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? OpenStatus::kExists
             : NotFound(error)                                           ? OpenStatus::kMissing
                                                                         : OpenStatus::kFailed;
    return nullptr;
  }
  status = OpenStatus::kOk;
  return std::make_unique<HandleWriter>(user_, calls_, std::move(file));
}

OpenStatus WinUserDataTree::CreateFolder(const std::string& path) {
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return OpenStatus::kFailed;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return OpenStatus::kFailed;
  if (calls_.MakeFolder(*wide)) return OpenStatus::kOk;
  const DWORD error = GetLastError();
  if (NotFound(error)) return OpenStatus::kMissing;
  // Only an already-existing name goes on to the attribute check below. Every other error has been
  // mapped above.
  if (error != ERROR_ALREADY_EXISTS) return OpenStatus::kFailed;
  // Something of that name is there already: of use only as a folder, and the caller decides
  // whether a linked one will do.
  const DWORD attributes = calls_.Attributes(*wide);
  if (!IsFolder(attributes)) return OpenStatus::kFailed;
  // A real folder that already exists gives kExists, so callers can use it as if it had just been
  // made.
  return IsLink(attributes) ? OpenStatus::kLink : OpenStatus::kExists;
}

bool WinUserDataTree::Replace(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = WinPath(from);
  const std::optional<std::wstring> target = WinPath(to);
  // Both paths are converted before acting as the user; either one failing refuses the rename.
  if (!source || !target) return false;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return false;
  // A rename moves directory entries, never what a link points to; a link in place of either
  // file is still refused, so no link ever takes a data file's name.
  if (IsLink(calls_.Attributes(*source)) || IsLink(calls_.Attributes(*target))) return false;
  // A missing target queries as INVALID_FILE_ATTRIBUTES, which is not a link, so a plain rename
  // proceeds.
  return calls_.Move(*source, *target, MOVEFILE_REPLACE_EXISTING);
}

bool WinUserDataTree::Delete(const std::string& path) {
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return false;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return false;
  const DWORD attributes = calls_.Attributes(*wide);
  // A path already gone counts as deleted. The failed attribute query's error decides: not found
  // gives true, anything else false.
  if (Missing(attributes)) return NotFound(GetLastError());
  // Both calls remove a link itself, never its target; a real folder goes only when empty.
  const bool removed =
      IsFolder(attributes) ? calls_.RemoveFolder(*wide) : calls_.RemoveFile(*wide);
  // A path that vanished between the attribute query and the removal also counts as deleted.
  return removed || NotFound(GetLastError());
}

}  // namespace brivo::feedback
