#pragma once
// SettingsStorage on the Windows file system. Replace writes a sibling temporary file, flushes
// it and moves it over the original in one step, so a crash or a full disk never leaves a
// truncated configuration file behind. A rename is that one step (ReplaceFileW is not one
// everywhere); the new file takes the folder's inherited access rights. When another program
// holds the file open so that it cannot be renamed over, the file is rewritten in place instead
// (truncated, written, flushed): a settings change must not be lost to a reader's open handle.
// The old content is read first and written back when that rewrite fails.
#include <string>
#include <string_view>

#include "shared/settings/settings_file.h"
#include "shared/settings/win/file_system_api.h"

namespace SASM::win {

class WindowsSettingsStorage : public SettingsStorage {
 public:
  explicit WindowsSettingsStorage(FileSystemApi& api = RealFileSystemApi()) : api_(api) {}

  ReadResult Read(const std::string& path, std::string& bytes) override;
  bool Replace(const std::string& path, std::string_view bytes) override;

 private:
  bool WriteAll(HANDLE file, std::string_view bytes);
  bool RewriteInPlace(const std::string& path, const std::wstring& target,
                      std::string_view bytes);

  FileSystemApi& api_;
};

}  // namespace SASM::win
