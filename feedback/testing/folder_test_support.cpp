#include "feedback/testing/folder_test_support.h"

#include <algorithm>
#include <atomic>

#include "shared/win32/utf.h"

namespace brivo::feedback::testing {

using brivo::win::Narrow;
using brivo::win::UniqueHandle;
using brivo::win::Widen;

namespace {

void RemoveTreeNoFollow(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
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
  path_ = Narrow(temp) + "fb-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(counter++);
  RemoveTreeNoFollow(Widen(path_));
  CreateDirectoryW(Widen(path_).c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTreeNoFollow(Widen(path_)); }

UniqueHandle FakeSession::OpenToken(DWORD process_id) {
  if (no_token.count(process_id)) return {};
  // Any closable handle stands in for a token.
  UniqueHandle token(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  token_owner_[token.get()] = process_id;
  return token;
}

bool FakeSession::Impersonate(HANDLE token) {
  const auto owner = token_owner_.find(token);
  if (owner != token_owner_.end() && no_impersonation.count(owner->second)) return false;
  // As on Windows: a thread has one token at a time, and one revert ends the impersonation.
  impersonating = 1;
  ++impersonations;
  calls += 'I';
  return true;
}

void FakeSession::Revert() {
  impersonating = 0;
  calls += 'R';
}

std::wstring FakeSession::ProfileFolder(HANDLE token) {
  const auto owner = token_owner_.find(token);
  if (owner == token_owner_.end()) return {};
  const auto profile = profiles.find(owner->second);
  return profile == profiles.end() ? std::wstring() : profile->second;
}

UniqueHandle FakeSession::Duplicate(HANDLE token) {
  UniqueHandle copy(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  token_owner_[copy.get()] = token_owner_[token];
  return copy;
}

bool CheckedFolderApi::IsLink(const std::wstring& path) const {
  const std::size_t cut = path.find_last_of(L'\\');
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  return reparse_names.count(name) > 0;
}

bool CheckedFolderApi::MakeFolder(const std::wstring& path) {
  Check();
  return FolderApi::MakeFolder(path);
}

bool CheckedFolderApi::List(const std::wstring& folder, std::vector<FolderEntry>& entries) {
  Check();
  if (!FolderApi::List(folder, entries)) return false;
  for (FolderEntry& e : entries) {
    if (reparse_names.count(e.name)) e.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return true;
}

bool CheckedFolderApi::RemoveFile(const std::wstring& path) {
  Check();
  return FolderApi::RemoveFile(path);
}

bool CheckedFolderApi::RemoveFolder(const std::wstring& path) {
  Check();
  removed_folders.push_back(path);
  return FolderApi::RemoveFolder(path);
}

bool CheckedFolderApi::FolderEmpty(const std::wstring& path) {
  Check();
  return FolderApi::FolderEmpty(path);
}

DWORD CheckedFolderApi::Attributes(const std::wstring& path) {
  Check();
  DWORD attributes = FolderApi::Attributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(path)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return attributes;
}

UniqueHandle CheckedFolderApi::OpenFile(const std::wstring& path, DWORD access, DWORD share,
                                        DWORD disposition, DWORD attributes) {
  Check();
  open_attributes[path] = attributes;
  if (open_read_only) access = GENERIC_READ;
  return FolderApi::OpenFile(path, access, share, disposition, attributes);
}

SYSTEMTIME CheckedFolderApi::LocalNow() {
  const SYSTEMTIME now = FolderApi::LocalNow();
  FILETIME t{};
  SystemTimeToFileTime(&now, &t);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = t.dwLowDateTime;
  ticks.HighPart = t.dwHighDateTime;
  ticks.QuadPart += static_cast<std::uint64_t>(local_shift);
  t.dwLowDateTime = ticks.LowPart;
  t.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME shifted{};
  FileTimeToSystemTime(&t, &shifted);
  return shifted;
}

bool WriteText(const std::string& path, const std::string& text) {
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                           nullptr);
}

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
