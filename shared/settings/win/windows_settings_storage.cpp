#include "shared/settings/win/windows_settings_storage.h"

#include <algorithm>
#include <new>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"

namespace SASM::win {

using brivo::win::UniqueHandle;

SettingsStorage::ReadResult WindowsSettingsStorage::Read(const std::string& path,
                                                         std::string& bytes) {
  UniqueHandle file(api_.Open(brivo::win::Widen(path), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!file) {
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::kMissing
                                                                          : ReadResult::kFailed;
  }
  try {
    std::string content;
    char chunk[16384];
    for (;;) {
      DWORD read = 0;
      if (!api_.Read(file.get(), chunk, sizeof chunk, &read)) return ReadResult::kFailed;
      if (read == 0) break;
      content.append(chunk, read);
    }
    bytes = std::move(content);
  } catch (const std::bad_alloc&) {
    return ReadResult::kFailed;
  }
  return ReadResult::kRead;
}

bool WindowsSettingsStorage::WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!api_.Write(file, bytes.data(), size, &written) || written != size) return false;
    bytes.remove_prefix(size);
  }
  return true;
}

bool WindowsSettingsStorage::Replace(const std::string& path, std::string_view bytes) {
  const std::wstring target = brivo::win::Widen(path);
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? L"." : target.substr(0, cut);

  // Beside the target, so the final move stays on one volume and is a rename. A missing folder
  // fails here: saving never creates it.
  std::wstring temp;
  if (api_.MakeTempFile(folder, L"tvs", temp) == 0) return false;

  UniqueHandle file(
      api_.Open(temp, GENERIC_WRITE, 0, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL));
  bool ok = static_cast<bool>(file) && WriteAll(file.get(), bytes) && api_.Flush(file.get());
  if (file) ok = api_.Close(file.release()) && ok;
  if (!ok) {
    api_.RemoveFile(temp);
    return false;
  }
  if (api_.Move(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = ::GetLastError();
  api_.RemoveFile(temp);
  // A program that holds the file open without delete sharing (the C runtime's fopen does)
  // blocks the rename, but not a write through a handle of our own: rewrite it in place.
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  return RewriteInPlace(path, target, bytes);
}

bool WindowsSettingsStorage::RewriteInPlace(const std::string& path, const std::wstring& target,
                                            std::string_view bytes) {
  // Truncating gives up the one-step replace: keep the old content so that a failed write can
  // put it back, and either the old file or all of the new one stays.
  std::string old;
  if (Read(path, old) != ReadResult::kRead) return false;
  const auto write = [&](std::string_view content) {
    UniqueHandle file(api_.Open(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!file) return false;
    const bool ok = WriteAll(file.get(), content) && api_.Flush(file.get());
    return api_.Close(file.release()) && ok;
  };
  if (write(bytes)) return true;
  write(old);
  return false;
}

}  // namespace SASM::win
