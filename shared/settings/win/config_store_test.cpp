// The real configuration file of the prefix (C:\windows\syswow64\Tessal\Brivo\tvs.cfg) and the
// user's shell folder values: shared by every test program of the prefix, so these run serially
// and put back what they change.
#include "shared/settings/config_store.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>

#include "shared/settings/win/testing/fake_file_system_api.h"
#include "shared/settings/win/testing/test_files.h"
#include "shared/settings/win/windows_file_manager.h"
#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"

namespace SASM {
namespace {

using namespace std::string_literals;
using win::testing::Exists;
using win::testing::ReadWholeFile;
using win::testing::RemoveTree;
using win::testing::WriteWholeFile;

// The folder chain the tests create and remove; the file is the one ConfigurationFilePath returns
// on this system.
const std::wstring kTessal = L"C:\\windows\\syswow64\\Tessal";
const std::wstring kBrivo = kTessal + L"\\Brivo";
const std::wstring kFile = kBrivo + L"\\tvs.cfg";

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether the top folder existed before the test decides, in TearDown, between deleting only
    // the file and removing the whole tree.
    had_tessal_ = Exists(kTessal);
    ::CreateDirectoryW(kTessal.c_str(), nullptr);
    ::CreateDirectoryW(kBrivo.c_str(), nullptr);
    ::DeleteFileW(kFile.c_str());
  }
  void TearDown() override {
    if (had_tessal_) {
      ::DeleteFileW(kFile.c_str());
    } else {
      RemoveTree(kTessal);
    }
  }
  bool had_tessal_ = false;
};

TEST_F(ConfigStoreTest, PathIsInThe32BitSystemFolder) {
  EXPECT_EQ(ConfigurationFilePath(), "C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg");
  // The path is cached in a function-local static, so every call returns the same object.
  EXPECT_EQ(&ConfigurationFilePath(), &ConfigurationFilePath());
}

TEST_F(ConfigStoreTest, WriteThenReadOnTheRealFile) {
  EXPECT_EQ(ReadSetting("DisableAnalytics"), "");
  ASSERT_TRUE(WriteSetting("DisableAnalytics", "1"));
  ASSERT_TRUE(WriteSetting("AnalyticsUserChoice", "yes"));
  ASSERT_TRUE(WriteSetting("DisableAnalytics", "0"));
  EXPECT_EQ(ReadSetting("DisableAnalytics"), "0");
  EXPECT_EQ(ReadSetting("AnalyticsUserChoice"), "yes");
  // A repeated key is updated in place and keeps its first position, and every line is written
  // with a CRLF ending.
  EXPECT_EQ(ReadWholeFile(kFile), "DisableAnalytics=0\r\nAnalyticsUserChoice=yes\r\n");
}

TEST_F(ConfigStoreTest, EveryReadSeesOtherProgramsEdits) {
  WriteWholeFile(kFile, "\xEF\xBB\xBF" "AutoUpdateDisable=1\n");
  EXPECT_EQ(ReadSetting("AutoUpdateDisable"), "1");
  // ReadSetting opens the file again on every call, so another program's edits are seen; spaces
  // around key and value and a lone CR ending are accepted.
  WriteWholeFile(kFile, "AutoUpdateDisable = 0 \r");
  EXPECT_EQ(ReadSetting("AutoUpdateDisable"), "0");
  ASSERT_TRUE(WriteSetting("SilentAutoUpdateEnable", "1"));
  // Saving rewrites the whole file in normalised form, without the spaces and with CRLF after
  // every line.
  EXPECT_EQ(ReadWholeFile(kFile), "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\n");
}

TEST_F(ConfigStoreTest, WriteLeavesUnparsedFilesAlone) {
  const std::string contents[] = {"\xFF\xFE" "A\0=\0" "1\0"s, "\xFE\xFF\0A\0=\0" "1"s, "A=1"};
  // Each of these contents makes WriteSetting fail, leaves the file byte-for-byte unchanged and
  // hides key A from ReadSetting; an empty file, by contrast, accepts the write.
  for (const std::string& before : contents) {
    WriteWholeFile(kFile, before);
    EXPECT_FALSE(WriteSetting("DisableAnalytics", "1"));
    EXPECT_EQ(ReadWholeFile(kFile), before);
    EXPECT_EQ(ReadSetting("A"), "");
  }
  WriteWholeFile(kFile, "");
  EXPECT_TRUE(WriteSetting("DisableAnalytics", "1"));
  EXPECT_EQ(ReadWholeFile(kFile), "DisableAnalytics=1\r\n");
}

TEST_F(ConfigStoreTest, WriteDoesNotCreateTheFolder) {
  RemoveTree(kBrivo);
  // A missing folder makes the write fail instead of being created.
  EXPECT_FALSE(WriteSetting("DisableAnalytics", "1"));
  EXPECT_FALSE(Exists(kBrivo));
  EXPECT_EQ(ReadSetting("DisableAnalytics"), "");
}

TEST_F(ConfigStoreTest, FileManagerReadsEnableLocalAppDataAtConstruction) {
  struct Case {
    const char* content;
    bool expected;
  };
  // "yes" counts as enabled, "0" does not, and the key is matched case-sensitively.
  const Case cases[] = {
      {"EnableLocalAppData=yes\r\n", true},
      {"EnableLocalAppData=0\r\n", false},
      {"enablelocalappdata=1\r\n", false},
      {"Other=1\r\n", false},
  };
  for (const Case& c : cases) {
    WriteWholeFile(kFile, c.content);
    EXPECT_EQ(WindowsFileManager().use_local_app_data(), c.expected) << c.content;
  }
  ::DeleteFileW(kFile.c_str());
  // With no file at all the flag is off.
  EXPECT_FALSE(WindowsFileManager().use_local_app_data());
}

// The default-constructed manager keeps the first player data folder it computes, so a later
// manager whose flag is off still returns the local application data location.
TEST_F(ConfigStoreTest, DefaultFileManagerKeepsTheFirstPlayerDataFolder) {
  WriteWholeFile(kFile, "EnableLocalAppData=1\r\n");
  const std::string local = brivo::win::Narrow(_wgetenv(L"LOCALAPPDATA"));
  EXPECT_EQ(WindowsFileManager().PlayerDataFolder(), local + "\\Tessaline\\Brivo Player");
  WriteWholeFile(kFile, "EnableLocalAppData=0\r\n");
  WindowsFileManager later;
  EXPECT_FALSE(later.use_local_app_data());
  EXPECT_EQ(later.PlayerDataFolder(), local + "\\Tessaline\\Brivo Player");
}

// The fallback reads the user's real Shell Folders key; the test puts its own value there and
// restores the previous one.
TEST(ShellFoldersFallbackTest, ReadsTheRegistryWhenTheShellCannotAnswer) {
  const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  brivo::win::UniqueRegKey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                              nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  wchar_t previous[MAX_PATH] = {};
  // RegQueryValueExW takes and returns a size in bytes, terminating NUL included; the same count
  // is used to write the old value back.
  DWORD previous_size = sizeof previous;
  const bool had_previous =
      ::RegQueryValueExW(key.get(), L"Local AppData", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(previous), &previous_size) == ERROR_SUCCESS;
  // The trailing backslash checks that joining the subfolder does not double the separator.
  const std::wstring value = L"C:\\legacy\\Local Settings\\";
  ASSERT_EQ(::RegSetValueExW(key.get(), L"Local AppData", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);

  // Faking is on with an empty map, so every known-folder query fails and the manager must fall
  // back to the Shell Folders value.
  win::FakeFileSystemApi api;
  api.fake_known_folders = true;  // the shell cannot answer; the registry is real
  win::FolderCache cache;
  const std::string got = WindowsFileManager(api, true, cache).PlayerDataFolder();

  // The registry is put back before the result is checked, so a failed expectation still leaves
  // the user's value as it was.
  if (had_previous) {
    ::RegSetValueExW(key.get(), L"Local AppData", 0, REG_SZ, reinterpret_cast<BYTE*>(previous),
                     previous_size);
  } else {
    ::RegDeleteValueW(key.get(), L"Local AppData");
  }
  EXPECT_EQ(got, "C:\\legacy\\Local Settings\\Tessaline\\Brivo Player");
}

}  // namespace
}  // namespace SASM
