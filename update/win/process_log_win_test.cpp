#include "update/win/install_log_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"
#include "update/core/event_codes.h"
#include "update/core/install_log_reader.h"
#include "update/win/test_support.h"

namespace brivo::update::win {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The process's own log, in the prefix's system folder: its folders are made when missing and
// whatever log was there is put back afterwards.
class RealProcessLog : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ProcessInstallLogPath();
    ASSERT_FALSE(path_.empty());
    const std::string brivo = path_.substr(0, path_.rfind('\\'));
    const std::string tessal = brivo.substr(0, brivo.rfind('\\'));
    created_ = {!FileExists(brivo), !FileExists(tessal)};
    folders_ = {brivo, tessal};
    ASSERT_TRUE(testing::MakeFolder(tessal));
    ASSERT_TRUE(testing::MakeFolder(brivo));
    had_log_ = FileExists(path_);
    if (had_log_) saved_ = ReadFileBytes(path_);
    ::DeleteFileW(brivo::win::Widen(path_).c_str());
  }
  void TearDown() override {
    if (had_log_) {
      WriteFileBytes(path_, saved_);
    } else {
      ::DeleteFileW(brivo::win::Widen(path_).c_str());
    }
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      if (created_[i]) ::RemoveDirectoryW(brivo::win::Widen(folders_[i]).c_str());
    }
  }

  std::string path_;
  std::string saved_;
  std::vector<std::string> folders_;
  std::vector<bool> created_;
  bool had_log_ = false;
};

// Any user can make the ordering mutex's name first. The service's own log then says so once,
// with the reason, ahead of the entries it writes without the mutex.
TEST_F(RealProcessLog, AnOrderingLockOfAnotherOwnerIsLoggedOncePerRun) {
  brivo::win::UniqueHandle squatter(
      ::CreateMutexW(nullptr, TRUE, AppendLogFile::kAppendMutexName));
  ASSERT_TRUE(squatter);
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  ProcessLog().SetVerbose(true);
  ProcessLog().Write(LogLevel::kError, EventText(kSwitchedToNotifyMode));
  ProcessLog().Write(LogLevel::kError, EventText(kUpdateCheckNoMemory, 8));
  ::ReleaseMutex(squatter.get());

  const ParsedLog log = ParseInstallLog(ReadFileBytes(path_));
  EXPECT_TRUE(log.problems.empty());
  std::vector<std::pair<std::int32_t, std::string>> entries;
  for (const LogRecord& r : log.records) entries.emplace_back(r.code.value_or(-1), r.rest);
  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {1480, std::to_string(ERROR_INVALID_OWNER)}, {1301, ""}, {1237, "8"}};
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace brivo::update::win
