/*
 * Helpers for the Windows tests: folders and files made on disk and removed again, and a file put
 * into the 64-bit system folder. ScratchFolder makes a folder in its constructor and removes it
 * with everything in it in its destructor. SixtyFourBitSystemFile writes its file with this
 * thread's file-system redirection switched off, and removes it the same way.
 */
#include "update/win/test_support.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"

namespace brivo::update::win::testing {

namespace {

// Goes depth first: files are deleted and subfolders emptied before their parent folder is
// removed. Failures are not reported.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  brivo::win::UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (find) {
    do {
      const std::wstring name = data.cFileName;
      // Skipping these keeps the recursion from walking into the folder itself or up into its
      // parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(find.get(), &data));
  }
  // The search is closed first so that no handle into the folder is still open when it is removed.
  find.reset();
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  // The counter tells apart two folders that this process makes within one tick of GetTickCount.
  static unsigned counter = 0;
  std::wstringstream name;
  name << temp << L"brivo_update_" << ::GetCurrentProcessId() << L"_" << ::GetTickCount()
       << L"_" << counter++;
  ::CreateDirectoryW(name.str().c_str(), nullptr);
  path_ = brivo::win::Narrow(name.str());
}

ScratchFolder::~ScratchFolder() { RemoveTree(brivo::win::Widen(path_)); }

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(std::filesystem::path(brivo::win::Widen(path)), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // True only when the stream is still good after the write; trunc replaces any old content.
  return static_cast<bool>(out);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(brivo::win::Widen(path)), std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened reads as an empty string.
  s << in.rdbuf();
  return s.str();
}

bool MakeFolder(const std::string& path) {
  // A folder that already exists counts as made, so calling this twice succeeds both times.
  return ::CreateDirectoryW(brivo::win::Widen(path).c_str(), nullptr) ||
         ::GetLastError() == ERROR_ALREADY_EXISTS;
}

bool FileExists(const std::string& path) {
  // True for a folder as well as for a file.
  return ::GetFileAttributesW(brivo::win::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string PatternBytes(std::size_t size) {
  std::string out(size, '\0');
  // For example, byte 0 is 7, byte 1 is 138 and byte 2 is 269 & 0xFF = 13.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return out;
}

namespace {

// Runs `work` with this thread's file-system redirection switched off; false when it could not
// be switched off (then `work` does not run) or back on.
template <typename Work>
bool WithoutRedirection(Work work) {
  PVOID old = nullptr;
  if (!::Wow64DisableWow64FsRedirection(&old)) return false;
  work();
  return ::Wow64RevertWow64FsRedirection(old) != FALSE;
}

}  // namespace

SixtyFourBitSystemFile::SixtyFourBitSystemFile(std::string_view name, std::string_view bytes) {
  // The Windows folder's own System32, whatever name the system folder is given to this process.
  wchar_t folder[MAX_PATH] = {};
  // GetWindowsDirectoryW returns the required size when the buffer is too small, so a result of
  // MAX_PATH or more means the path did not fit. On that return path_ stays empty, and the
  // destructor then does nothing.
  const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  path_ = brivo::win::Narrow(folder) + "\\system32\\" + std::string(name);
  bool wrote = false;
  // written_ is true only when redirection was switched off and back on and the write succeeded.
  written_ = WithoutRedirection([&] { wrote = WriteFileBytes(path_, bytes); }) && wrote;
}

SixtyFourBitSystemFile::~SixtyFourBitSystemFile() {
  if (path_.empty()) return;
  WithoutRedirection([&] { ::DeleteFileW(brivo::win::Widen(path_).c_str()); });
}

}  // namespace brivo::update::win::testing
