/*
 * Tests TvsConfigStore and the settings, mode and analytics operations built on it, mostly against
 * the real tvs.cfg path, which the RealConfigFile fixture backs up and restores. ChangingStorage
 * supplies storage whose content differs on each read, to show that one load takes all its keys
 * from a single read. The last test checks that a log entry goes beside tvs.cfg whatever the
 * current directory is.
 */
#include "update/win/config_store_win.h"
#include "update/win/update_process.h"
#include "update/win/install_log_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "shared/settings/config_store.h"
#include "shared/win32/utf.h"
#include "update/core/testing/fakes.h"
#include "update/win/test_support.h"

namespace brivo::update::win {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
using update::testing::RecordingLog;

// Works on the prefix's real tvs.cfg and puts back whatever was there before.
class RealConfigFile : public ::testing::Test {
 protected:
  // The two folders are cut from the path at its last two backslashes: for C:\A\B\tvs.cfg, brivo
  // is C:\A\B and tessal is C:\A. Whether each existed is noted before MakeFolder, so TearDown
  // removes only what this fixture created.
  void SetUp() override {
    path_ = SASM::ConfigurationFilePath();
    ASSERT_FALSE(path_.empty());
    const std::string brivo = path_.substr(0, path_.rfind('\\'));
    const std::string tessal = brivo.substr(0, brivo.rfind('\\'));
    created_tessal_ = !FileExists(tessal);
    created_brivo_ = !FileExists(brivo);
    ASSERT_TRUE(testing::MakeFolder(tessal));
    ASSERT_TRUE(testing::MakeFolder(brivo));
    had_file_ = FileExists(path_);
    if (had_file_) saved_ = ReadFileBytes(path_);
    folders_ = {brivo, tessal};
  }
  // The inner folder goes first, and RemoveDirectoryW fails on a folder that is not empty, so a
  // folder that still holds other files stays.
  void TearDown() override {
    if (had_file_) {
      WriteFileBytes(path_, saved_);
    } else {
      ::DeleteFileW(brivo::win::Widen(path_).c_str());
    }
    if (created_brivo_) ::RemoveDirectoryW(brivo::win::Widen(folders_[0]).c_str());
    if (created_tessal_) ::RemoveDirectoryW(brivo::win::Widen(folders_[1]).c_str());
  }
  void Put(std::string_view content) { ASSERT_TRUE(WriteFileBytes(path_, content)); }
  std::string Content() const { return ReadFileBytes(path_); }

  std::string path_;
  std::string saved_;
  std::vector<std::string> folders_;
  bool had_file_ = false;
  bool created_tessal_ = false;
  bool created_brivo_ = false;
  TvsConfigStore store;
  RecordingLog r;
};

// Spaces around the equals sign and a value of Yes are accepted; the three info entries are logged
// in this order, the domain first.
TEST_F(RealConfigFile, SettingsAreReadFromTheFileWithTheHostEntry) {
  Put("SilentAutoUpdateVerboseLogging=Yes\r\nSilentAutoUpdateServerDomain = updates.test.example"
      "\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\n");
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(store, r.log, s));
  EXPECT_TRUE(s.verbose_logging);
  EXPECT_FALSE(s.auto_update_disabled);
  EXPECT_TRUE(s.silent_update_enabled);
  EXPECT_EQ(s.server_domain, "updates.test.example");
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[info] 1629 updates.test.example",
                                                   "[info] 1614", "[info] 1615"}));
}

// Storage whose file changes after every read, as if an installer rewrote tvs.cfg meanwhile.
class ChangingStorage : public SASM::SettingsStorage {
 public:
  std::vector<std::string> versions;
  int reads = 0;
  // Each read returns the next version, wrapping by modulo, so a second read within one load would
  // flip every value.
  ReadResult Read(const std::string&, std::string& bytes) override {
    bytes = versions[static_cast<std::size_t>(reads) % versions.size()];
    ++reads;
    return ReadResult::kRead;
  }
  // Replacing the file always fails.
  bool Replace(const std::string&, std::string_view) override { return false; }
};

// The values match only the first version, and reads stays 1: LoadUpdateSettings takes every key
// from one snapshot.
TEST(TvsConfigStore, SettingsComeFromOneReadOfTheFile) {
  ChangingStorage storage;
  storage.versions = {"SilentAutoUpdateVerboseLogging=1\r\nAutoUpdateDisable=1\r\n"
                      "SilentAutoUpdateEnable=0\r\n",
                      "SilentAutoUpdateVerboseLogging=0\r\nAutoUpdateDisable=0\r\n"
                      "SilentAutoUpdateEnable=1\r\n"};
  TvsConfigStore store(storage);
  RecordingLog r;
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(store, r.log, s));
  EXPECT_EQ(storage.reads, 1);
  EXPECT_TRUE(s.verbose_logging);
  EXPECT_TRUE(s.auto_update_disabled);
  EXPECT_FALSE(s.silent_update_enabled);
}

// A missing file is not an error: loading succeeds with the defaults and silent updating off.
TEST_F(RealConfigFile, MissingFileGivesTheDefaults) {
  ::DeleteFileW(brivo::win::Widen(path_).c_str());
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(store, r.log, s));
  EXPECT_FALSE(s.verbose_logging);
  EXPECT_FALSE(s.silent_update_enabled);
  EXPECT_EQ(s.server_domain, DefaultServerDomain());
  EXPECT_FALSE(IsSilentUpdateEnabled(store, r.log));
}

// Mode 1 appends the silent key as 0 and then the disable key as 0, after the existing line.
TEST_F(RealConfigFile, NotifyModeAppendsBothKeysToAFileWithNeither) {
  Put("DisableAnalytics=0\r\n");
  EXPECT_TRUE(SetUpdateMode(store, r.log, 1));
  EXPECT_EQ(Content(),
            "DisableAnalytics=0\r\nSilentAutoUpdateEnable=0\r\nAutoUpdateDisable=0\r\n");
}

// Existing keys keep their positions and unrelated lines stay. Mode 0 gives disable 0 and silent
// 1, mode 2 the reverse; an unknown mode such as 5 returns false and leaves the file as it was.
TEST_F(RealConfigFile, ModeSwitchesReplaceInPlace) {
  Put("AutoUpdateDisable=1\r\nX=y\r\nSilentAutoUpdateEnable=0\r\n");
  EXPECT_TRUE(SetUpdateMode(store, r.log, 0));
  EXPECT_EQ(Content(), "AutoUpdateDisable=0\r\nX=y\r\nSilentAutoUpdateEnable=1\r\n");
  EXPECT_TRUE(SetUpdateMode(store, r.log, 2));
  EXPECT_EQ(Content(), "AutoUpdateDisable=1\r\nX=y\r\nSilentAutoUpdateEnable=0\r\n");
  EXPECT_FALSE(SetUpdateMode(store, r.log, 5));
  EXPECT_EQ(Content(), "AutoUpdateDisable=1\r\nX=y\r\nSilentAutoUpdateEnable=0\r\n");
}

TEST_F(RealConfigFile, AnalyticsAndSilentQuery) {
  Put("SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=1\r\n");
  EXPECT_TRUE(IsSilentUpdateEnabled(store, r.log));  // the disable key is not consulted
  EXPECT_TRUE(SetAnalytics(store, r.log, true));
  // Turning analytics off is stored as DisableAnalytics=1.
  EXPECT_EQ(store.Read("DisableAnalytics"), "1");
  EXPECT_TRUE(SetAnalytics(store, r.log, false));
  EXPECT_EQ(store.Read("DisableAnalytics"), "0");
}

}  // namespace
}  // namespace brivo::update::win

namespace brivo::update::win {
namespace {

// The process-wide overloads without a store argument go through the same file: mode 2 rewrites
// the silent key in place and appends the disable key the file lacked.
TEST_F(RealConfigFile, ProcessOperationsUseTheRealFile) {
  Put("SilentAutoUpdateEnable=1\r\nSilentAutoUpdateServerDomain=process.test.example\r\n");
  ASSERT_TRUE(LoadProcessSettings());
  EXPECT_TRUE(ProcessSettings().silent_update_enabled);
  EXPECT_EQ(ProcessSettings().server_domain, "process.test.example");
  EXPECT_TRUE(IsSilentUpdateEnabled());
  EXPECT_TRUE(SetUpdateMode(2));
  EXPECT_FALSE(IsSilentUpdateEnabled());
  EXPECT_EQ(Content(), "SilentAutoUpdateEnable=0\r\nSilentAutoUpdateServerDomain="
                       "process.test.example\r\nAutoUpdateDisable=1\r\n");
  EXPECT_TRUE(SetAnalytics(true));
  ReadProcessMachineFacts();
  EXPECT_TRUE(ProcessSettings().is_64bit_os);
}

}  // namespace
}  // namespace brivo::update::win

namespace brivo::update::win {
namespace {

// An elevated command-line run started in a user-writable folder: a "Tessal\Brivo" folder
// planted there must not receive the entry; the log beside tvs.cfg does.
TEST_F(RealConfigFile, ProcessLogIgnoresTheCurrentDirectory) {
  // The planted folder pair lives in a scratch folder; the real log's bytes are kept so they can
  // be put back.
  testing::ScratchFolder planted;
  ASSERT_TRUE(testing::MakeFolder(planted.File("Tessal")));
  ASSERT_TRUE(testing::MakeFolder(planted.File("Tessal\\Brivo")));
  const std::string real_log = folders_[0] + "\\BrivoInstall32.log";
  const bool had_log = FileExists(real_log);
  const std::string saved_log = had_log ? ReadFileBytes(real_log) : std::string();

  wchar_t saved_cd[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, saved_cd);
  // The current directory is changed only around the one log write and restored before the checks
  // below.
  ASSERT_TRUE(::SetCurrentDirectoryW(brivo::win::Widen(planted.path()).c_str()));
  WriteLogEntry(LogLevel::kError, EventText(1301, std::string_view("planted-test")));
  ::SetCurrentDirectoryW(saved_cd);

  EXPECT_FALSE(FileExists(planted.File("Tessal\\Brivo\\BrivoInstall32.log")));
  const std::string written = ReadFileBytes(real_log);
  // Growth of the real log shows the entry went there.
  EXPECT_GT(written.size(), saved_log.size());
  if (had_log) {
    WriteFileBytes(real_log, saved_log);
  } else {
    ::DeleteFileW(brivo::win::Widen(real_log).c_str());
  }
}

}  // namespace
}  // namespace brivo::update::win
