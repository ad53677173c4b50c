/*
 * Windows test helpers for folder and session code. ScratchFolder gives each instance its own temp
 * folder, emptied on construction and removed on destruction, without descending through reparse
 * points. FakeSession hands out event handles as tokens and tracks their owning processes. It
 * records impersonate, revert and end calls in a string and can be told to fail them.
 * RecordingTreeCalls wraps DataTreeCalls to log each call and inject errors. It also makes named
 * entries look like links and refuses CREATE_NEW on deleted files that are still held open.
 * ShiftedClock offsets the real clock, and the free functions read, write and list files.
 */
#include "feedback/testing/folder_test_support.h"

#include <algorithm>
#include <atomic>

#include "shared/win32/utf.h"

namespace brivo::feedback::testing {

using brivo::win::Narrow;
using brivo::win::UniqueHandle;
using brivo::win::Widen;

namespace {

// Deletes folder and its contents, ignoring individual failures. A directory that is a reparse
// point is removed without being entered, so the files behind a link are left untouched.
void RemoveTreeNoFollow(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Clearing the attributes first lets read-only files be deleted.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      } else if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveDirectoryW(path.c_str());
      } else {
        RemoveTreeNoFollow(path);
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& tag) {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // Tag, process id and a per-process counter keep folders apart across processes and across
  // instances in one process. GetTempPathW returns a path ending in a backslash, so the name is
  // appended directly.
  path_ = Narrow(temp) + "fb-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(counter++);
  // Clears anything left under the same name by an earlier run before creating the folder.
  RemoveTreeNoFollow(Widen(path_));
  CreateDirectoryW(Widen(path_).c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTreeNoFollow(Widen(path_)); }

UniqueHandle FakeSession::OpenToken(DWORD process_id) {
  // Process ids listed in no_token get an empty handle.
  if (no_token.count(process_id)) return {};
  // Any closable handle stands in for a token.
  UniqueHandle token(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The handle's owner is recorded so that later calls given only the token can find its process.
  token_owner_[token.get()] = process_id;
  return token;
}

bool FakeSession::Impersonate(HANDLE token) {
  const auto owner = token_owner_.find(token);
  // Impersonation fails only for tokens whose owning process is in no_impersonation. Unknown
  // handles always succeed.
  if (owner != token_owner_.end() && no_impersonation.count(owner->second)) return false;
  // As on Windows: a thread has one token at a time, and one revert ends the impersonation.
  impersonating = 1;
  ++impersonations;
  calls += 'I';
  return true;
}

bool FakeSession::Revert() {
  // The call is recorded even when the revert is set to fail, and a failed revert leaves
  // impersonating as it was.
  calls += 'R';
  if (fail_revert) return false;
  impersonating = 0;
  return true;
}

void FakeSession::EndProcess() {
  calls += 'E';
  ++ended;
}

std::wstring FakeSession::ProfileFolder(HANDLE token) {
  const auto owner = token_owner_.find(token);
  // Returns empty for unknown tokens and for processes without a configured profile.
  if (owner == token_owner_.end()) return {};
  const auto profile = profiles.find(owner->second);
  return profile == profiles.end() ? std::wstring() : profile->second;
}

UniqueHandle FakeSession::Duplicate(HANDLE token) {
  UniqueHandle copy(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The copy inherits the original's owner. An unknown original is inserted with owner 0 by
  // operator[].
  token_owner_[copy.get()] = token_owner_[token];
  return copy;
}

namespace {
// The text after the last backslash, or the whole path if it has none. The recorded names and
// failure lists use this form.
std::wstring LastName(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}
}  // namespace

UniqueHandle RecordingTreeCalls::Open(const std::wstring& path, DWORD access, DWORD share,
                                      DWORD disposition, DWORD flags) {
  Note("Open");
  if (on_open) on_open(path);
  opens.push_back({LastName(path), access, share, disposition, flags});
  open_flags[path] = flags;
  // Failures are looked up by file name only, so a name fails in any folder.
  const auto failure = fail_open.find(LastName(path));
  if (failure != fail_open.end()) {
    SetLastError(failure->second);
    return {};
  }
  // A removed file that was still held open keeps its name pending deletion. Creating it anew is
  // then refused, as Windows does.
  if (delete_pending_.count(path) && disposition == CREATE_NEW) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return DataTreeCalls::Open(path, access, share, disposition, flags);
}

DWORD RecordingTreeCalls::Attributes(const std::wstring& path) {
  Note("Attributes");
  DWORD attributes = DataTreeCalls::Attributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && links.count(LastName(path))) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return attributes;
}

bool RecordingTreeCalls::HandleAttributes(HANDLE file, DWORD& attributes) {
  Note("HandleAttributes");
  if (!DataTreeCalls::HandleAttributes(file, attributes)) return false;
  // The link check uses the name of the most recent open, not the handle passed in.
  if (!opens.empty() && links.count(opens.back().name)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return true;
}

bool RecordingTreeCalls::Size(HANDLE file, std::uint64_t& size) {
  Note("Size");
  return DataTreeCalls::Size(file, size);
}

bool RecordingTreeCalls::Read(HANDLE file, char* buffer, DWORD capacity, DWORD& got) {
  Note("Read");
  if (fail_read) {
    SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  return DataTreeCalls::Read(file, buffer, capacity, got);
}

bool RecordingTreeCalls::Write(HANDLE file, const char* bytes, DWORD size, DWORD& written) {
  Note("Write");
  if (fail_write) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return DataTreeCalls::Write(file, bytes, size, written);
}

bool RecordingTreeCalls::Flush(HANDLE file) {
  Note("Flush");
  return !fail_flush && DataTreeCalls::Flush(file);
}

bool RecordingTreeCalls::Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  Note("Move");
  moves.emplace_back(LastName(from), LastName(to), flags);
  if (!DataTreeCalls::Move(from, to, flags)) return false;
  // A successful move onto a pending name clears the pending state for that name.
  delete_pending_.erase(to);  // the name now is the moved file's
  return true;
}

bool RecordingTreeCalls::RemoveFile(const std::wstring& path) {
  Note("RemoveFile");
  removes.push_back(LastName(path));
  // A nonzero fail_remove is the error code reported.
  if (fail_remove != 0) {
    SetLastError(fail_remove);
    return false;
  }
  if (!DataTreeCalls::RemoveFile(path)) return false;
  // Marks the name as pending deletion only when its file name is in held_open.
  if (held_open.count(LastName(path))) delete_pending_.insert(path);
  return true;
}

bool RecordingTreeCalls::MakeFolder(const std::wstring& path) {
  Note("MakeFolder");
  return DataTreeCalls::MakeFolder(path);
}

bool RecordingTreeCalls::RemoveFolder(const std::wstring& path) {
  Note("RemoveFolder");
  removed_folders.push_back(path);
  return DataTreeCalls::RemoveFolder(path);
}

bool RecordingTreeCalls::Find(const std::wstring& folder, std::vector<FoundEntry>& entries) {
  Note("Find");
  if (!DataTreeCalls::Find(folder, entries)) return false;
  for (FoundEntry& e : entries) {
    if (links.count(e.name)) e.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return true;
}

// now_shift is added to the real UTC time.
std::uint64_t ShiftedClock::NowUtc() { return now_shift + RealFolderClock().NowUtc(); }

LocalDate ShiftedClock::Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME t{};
  SystemTimeToFileTime(&now, &t);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = t.dwLowDateTime;
  ticks.HighPart = t.dwHighDateTime;
  // local_shift is in 100 ns FILETIME ticks. For example, one day is 864000000000.
  ticks.QuadPart += static_cast<std::uint64_t>(local_shift);
  t.dwLowDateTime = ticks.LowPart;
  t.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME shifted{};
  FileTimeToSystemTime(&t, &shifted);
  return {shifted.wYear, shifted.wMonth, shifted.wDay};
}

// True when the file could be created and WriteFile succeeded. An existing file is replaced.
bool WriteText(const std::string& path, const std::string& text) {
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                           nullptr);
}

// Reads in 64 KiB chunks until ReadFile fails or returns no bytes. A file that cannot be opened
// gives an empty string, the same result as an empty file.
std::string ReadText(const std::string& path) {
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  std::string out;
  if (!file) return out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    out.append(buffer, got);
  }
  return out;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDir(const std::string& path) {
  return CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
}

// Returns the entry names sorted, without "." and "..". The list is empty when the folder cannot
// be listed.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((Widen(folder) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brivo::feedback::testing
