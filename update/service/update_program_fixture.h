#pragma once
// The update service program run as a program under Wine against the prefix's tvs.cfg,
// update-state key, service manager and Task Scheduler 1.0: the fixture that puts all of them
// back. Wine's Task Scheduler 2.0 is partly stubbed, so the program is told to see Windows XP (a
// per-program Wine setting) and takes the 1.0 path for its task; the 2.0 procedure is tested
// through a fake in update/core/scheduled_task_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/service_host/win/testing/scm_test_support.h"
#include "shared/settings/config_store.h"
#include "shared/win32/utf.h"
#include "update/core/install_log_reader.h"
#include "update/core/scheduled_task.h"
#include "update/core/testing/fakes.h"
#include "update/core/update_state.h"
#include "update/win/install_log_win.h"
#include "update/win/task_scheduler_win.h"
#include "update/win/test_support.h"
#include "update/win/update_process.h"

namespace brivo::update::win::program_testing {

namespace scm = brivo::host::testing;
using scm::ServiceHandle;
using win::testing::FileExists;
using win::testing::ReadFileBytes;
using win::testing::WriteFileBytes;

inline constexpr wchar_t kProgramName[] = L"BrivoPlayerUpdateService.exe";
inline constexpr wchar_t kServiceName[] = L"VelmontBrivoPlayerUpdateSvc";
inline constexpr wchar_t kAppDefaults[] =
    L"Software\\Wine\\AppDefaults\\BrivoPlayerUpdateService.exe";

inline std::wstring ProgramPath() { return scm::BesideThisProgram(kProgramName); }

inline long RunProgram(const std::wstring& arguments, DWORD timeout_ms = 60000) {
  return scm::RunProgram(ProgramPath(), arguments, timeout_ms);
}

inline bool TaskExists() {
  ComTaskScheduler1 s;
  const bool exists = !Failed(s.InitializeCom()) && !Failed(s.CreateScheduler()) &&
                      !Failed(s.Activate(kTaskName));
  s.End();
  return exists;
}

inline void RemoveTask() {
  update::testing::RecordingLog r;
  ComTaskScheduler1 s;
  DeleteTask1(s, r.log);
}

// Puts back tvs.cfg, the install log, the update-state key, the task and the service; makes
// the program see Windows XP.
class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = SASM::ConfigurationFilePath();
    ASSERT_FALSE(config_.empty());
    brivo_ = config_.substr(0, config_.rfind('\\'));
    const std::string tessal = brivo_.substr(0, brivo_.rfind('\\'));
    win::testing::MakeFolder(tessal);
    win::testing::MakeFolder(brivo_);
    had_config_ = FileExists(config_);
    if (had_config_) saved_config_ = ReadFileBytes(config_);
    ::DeleteFileW(brivo::win::Widen(config_).c_str());
    log_ = ProcessInstallLogPath();
    log_start_ = ReadFileBytes(log_).size();

    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kAppDefaults, 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t xp[] = L"winxp";
    ::RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(xp), sizeof xp);
    ::RegCloseKey(key);

    scm::RemoveService(kServiceName);
    RemoveTask();
    DeleteStateValues();
  }
  void TearDown() override {
    scm::RemoveService(kServiceName);
    RemoveTask();
    DeleteStateValues();
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kAppDefaults);
    if (had_config_) {
      WriteFileBytes(config_, saved_config_);
    } else {
      ::DeleteFileW(brivo::win::Widen(config_).c_str());
    }
  }
  static void DeleteStateValues() {
    Registry& r = ProcessRegistry();
    for (auto name : {kUpdateAttempts, kLastUpdateCheck, kCheckFrequency}) {
      r.DeleteValue(kUpdateStateKey, name);
    }
    r.DeleteSubkey(kUpdateStateParent, kUpdateStateName);
  }
  void Put(std::string_view content) { ASSERT_TRUE(WriteFileBytes(config_, content)); }
  std::string Config() const { return ReadFileBytes(config_); }
  // The install log's entries written since the test began, as "level text", past the first
  // `skip` of them (a count taken earlier: what one step of the test wrote).
  std::vector<std::string> NewLogEntries(std::size_t skip = 0) const {
    const std::string bytes = ReadFileBytes(log_);
    const ParsedLog parsed = ParseInstallLog(bytes.substr(std::min(log_start_, bytes.size())));
    std::vector<std::string> out;
    for (std::size_t i = skip; i < parsed.records.size(); ++i) {
      const auto& r = parsed.records[i];
      out.push_back(std::string(LevelWord(r.level)) + " " + r.text);
    }
    return out;
  }
  std::optional<std::uint32_t> StateDword(std::string_view name) const {
    return ProcessRegistry().ReadDword(RegistryView::k32, kUpdateStateKey, name);
  }

  std::string config_, brivo_, saved_config_, log_;
  std::size_t log_start_ = 0;
  bool had_config_ = false;
};

}  // namespace brivo::update::win::program_testing
