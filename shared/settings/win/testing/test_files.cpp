/*
 * Reads, writes, time-stamps and deletes files through Win32 directly, apart from FileSystemApi,
 * for test setup and checks. ScratchFolder builds a per-process temporary folder and removes it
 * with RemoveTree when destroyed.
 */
#include "shared/settings/win/testing/test_files.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"

namespace SASM::win::testing {

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  // Read and write sharing lets the file be read while another handle still has it open.
  brivo::win::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
  // Only a failed open returns false; if a read fails midway, the bytes read so far are kept and
  // true is returned.
  if (!file) return false;
  bytes.clear();
  char chunk[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) {
    bytes.append(chunk, read);
  }
  return true;
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string bytes;
  ReadWholeFile(path, bytes);
  return bytes;
}

void WriteWholeFile(const std::wstring& path, std::string_view bytes) {
  brivo::win::UniqueHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  // A fatal gtest assertion returns from this helper only, so the calling test continues but is
  // marked failed; CREATE_ALWAYS has already created or truncated the file.
  ASSERT_TRUE(file) << brivo::win::Narrow(path) << " error " << ::GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr));
  ASSERT_EQ(written, bytes.size());
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The offset is in FILETIME ticks of 100 ns: -10000000 sets the last write time one second before
// now.
void SetLastWriteFromNow(const std::wstring& path, std::int64_t offset_ticks) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart = static_cast<std::uint64_t>(static_cast<std::int64_t>(t.QuadPart) + offset_ticks);
  FILETIME when{t.LowPart, t.HighPart};
  brivo::win::UniqueHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(file);
  ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &when));
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  brivo::win::UniqueFindHandle find(::FindFirstFileW((path + L"\\*").c_str(), &data));
  if (find) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      // Subfolders are emptied recursively first; files have their attributes reset to normal so
      // read-only ones can be deleted.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find.get(), &data));
  }
  // The search handle is closed before the folder itself is removed. When path is a file,
  // RemoveDirectoryW fails and DeleteFileW removes it; a missing path makes both calls fail
  // without effect.
  find.reset();
  if (!::RemoveDirectoryW(path.c_str())) ::DeleteFileW(path.c_str());
}

ScratchFolder::ScratchFolder(std::wstring_view tag) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // The process id keeps concurrent test processes apart; leftovers from an earlier run with the
  // same name are removed first.
  path_ = std::wstring(temp) + L"brivo-settings-" + std::wstring(tag) + L"-" +
          std::to_wstring(::GetCurrentProcessId());
  RemoveTree(path_);
  ::CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

std::string ScratchFolder::utf8() const { return brivo::win::Narrow(path_); }

}  // namespace SASM::win::testing
