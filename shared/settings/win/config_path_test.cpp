/*
 * Checks where the configuration file path comes from: the 32-bit system folder on the real
 * system, then the fallback to the system folder, and an empty path when a folder is missing or
 * the result is too long.
 */
#include "shared/settings/win/config_path.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/settings/win/testing/fake_file_system_api.h"

namespace SASM::win {
namespace {

TEST(ConfigPathTest, UsesThe32BitSystemFolder) {
  FileSystemApi api;
  // Wine's 64-bit prefix answers like 64-bit Windows.
  EXPECT_EQ(BuildConfigurationFilePath(api), "C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg");
}

TEST(ConfigPathTest, FallsBackToTheSystemFolderThenEmpty) {
  struct Case {
    const wchar_t* wow64;
    const wchar_t* system;
    std::string expected;
  };
  // The 243-character folder fits the buffer, but adding the 21-character tail makes 264, at least
  // MAX_PATH (260), so the result is empty with no fallback; the 303-character folder does not fit
  // at all, so the system folder is used.
  const std::wstring long_folder = L"C:\\" + std::wstring(240, L'x');
  const std::wstring too_long_folder = L"C:\\" + std::wstring(300, L'x');
  const Case cases[] = {
      {L"", L"C:\\WINDOWS\\system32", "C:\\WINDOWS\\system32\\Tessal\\Brivo\\tvs.cfg"},
      {L"D:\\W\\SysWOW64", L"C:\\unused", "D:\\W\\SysWOW64\\Tessal\\Brivo\\tvs.cfg"},
      {L"", L"", ""},
      {too_long_folder.c_str(), L"C:\\s", "C:\\s\\Tessal\\Brivo\\tvs.cfg"},
      {long_folder.c_str(), L"C:\\s", ""},  // the full path would pass MAX_PATH
  };
  for (const Case& c : cases) {
    FakeFileSystemApi api;
    api.wow64_folder = c.wow64;
    api.system_folder = c.system;
    EXPECT_EQ(BuildConfigurationFilePath(api), c.expected);
  }
}

}  // namespace
}  // namespace SASM::win
