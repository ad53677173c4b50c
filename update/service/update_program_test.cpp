// The update service program's switches, run as a program under Wine against the prefix's
// tvs.cfg, update-state key, service manager and Task Scheduler 1.0. Wine's Task Scheduler 2.0
// is partly stubbed, so the program is told to see Windows XP (a per-program Wine setting) and
// takes the 1.0 path for its task; the 2.0 procedure is tested through a fake in
// update/core/scheduled_task_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

namespace brivo::update::win {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

constexpr wchar_t kProgramName[] = L"BrivoPlayerUpdateService.exe";
constexpr wchar_t kServiceName[] = L"VelmontBrivoPlayerUpdateSvc";
constexpr wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\BrivoPlayerUpdateService.exe";

std::wstring ProgramPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L'\\') + 1);
  return dir + kProgramName;
}

// Runs the program with a command line; returns its exit code, or -2 when it did not end.
long RunProgram(const std::wstring& arguments) {
  std::wstring command = L"\"" + ProgramPath() + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
    return -3;
  }
  long code = -2;
  if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    ::GetExitCodeProcess(pi.hProcess, &exit_code);
    code = static_cast<long>(exit_code);
  } else {
    ::TerminateProcess(pi.hProcess, 99);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code;
}

bool TaskExists() {
  ComTaskScheduler1 s;
  const bool exists = !Failed(s.InitializeCom()) && !Failed(s.CreateScheduler()) &&
                      !Failed(s.Activate(kTaskName));
  s.End();
  return exists;
}

void RemoveTask() {
  update::testing::RecordingLog r;
  ComTaskScheduler1 s;
  DeleteTask1(s, r.log);
}

struct Scm {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? ::OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS) : nullptr;
  ~Scm() {
    if (service) ::CloseServiceHandle(service);
    if (manager) ::CloseServiceHandle(manager);
  }
  DWORD State() const {
    SERVICE_STATUS status{};
    return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  }
  bool WaitFor(DWORD state) const {
    for (int i = 0; i < 300; ++i) {
      if (State() == state) return true;
      ::Sleep(100);
    }
    return false;
  }
  std::wstring DisplayName() const {
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(service, config, 8192, &needed)) return {};
    return config->lpDisplayName;
  }
};

void RemoveService() {
  Scm s;
  if (s.service == nullptr) return;
  SERVICE_STATUS status{};
  if (::ControlService(s.service, SERVICE_CONTROL_STOP, &status)) s.WaitFor(SERVICE_STOPPED);
  ::DeleteService(s.service);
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
    testing::MakeFolder(tessal);
    testing::MakeFolder(brivo_);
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

    RemoveService();
    RemoveTask();
    DeleteStateValues();
  }
  void TearDown() override {
    RemoveService();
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
  // The install log's entries written since the test began, as "level text".
  std::vector<std::string> NewLogEntries() const {
    const std::string bytes = ReadFileBytes(log_);
    const ParsedLog parsed = ParseInstallLog(bytes.substr(std::min(log_start_, bytes.size())));
    std::vector<std::string> out;
    for (const auto& r : parsed.records) out.push_back(std::string(LevelWord(r.level)) + " " + r.text);
    return out;
  }
  std::optional<std::uint32_t> StateDword(std::string_view name) const {
    return ProcessRegistry().ReadDword(RegistryView::k32, kUpdateStateKey, name);
  }

  std::string config_, brivo_, saved_config_, log_;
  std::size_t log_start_ = 0;
  bool had_config_ = false;
};

TEST_F(UpdateProgram, SilentQuery) {
  EXPECT_EQ(RunProgram(L"-isSAUEnabled"), 0);  // no configuration file
  Put("SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=1\r\n");
  EXPECT_EQ(RunProgram(L"-isSAUEnabled"), 1001);
  Put("SilentAutoUpdateEnable=0\r\nAutoUpdateDisable=0\r\n");
  EXPECT_EQ(RunProgram(L"-isSAUEnabled"), 0);
}

TEST_F(UpdateProgram, ModeAndAnalyticsSwitchesAppendToAFileWithoutTheKeys) {
  struct Case {
    const wchar_t* argument;
    const char* appended;
  };
  const Case cases[] = {
      {L"-setSilentAutoUpdate", "SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"},
      {L"-setNotifyAutoUpdate", "SilentAutoUpdateEnable=0\r\nAutoUpdateDisable=0\r\n"},
      {L"-setDisableAutoUpdate", "SilentAutoUpdateEnable=0\r\nAutoUpdateDisable=1\r\n"},
      {L"-disableAnalytics", "DisableAnalytics=1\r\n"},
      {L"-enableAnalytics", "DisableAnalytics=0\r\n"},
      {L"-setsilentautoupdate", ""},                  // not recognised
      {L"-enableAnalytics -disableAnalytics", "DisableAnalytics=0\r\n"},  // only the first
      {L"-other -disableAnalytics", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(brivo::win::Narrow(c.argument));
    Put("EnableLocalAppData=0\r\n");
    EXPECT_EQ(RunProgram(c.argument), 0);
    EXPECT_EQ(Config(), std::string("EnableLocalAppData=0\r\n") + c.appended);
  }
  EXPECT_TRUE(NewLogEntries().empty());  // nothing failed, and switch runs are not verbose
}

TEST_F(UpdateProgram, CreateDefaultTaskResetsTheStateEachTime) {
  Registry& r = ProcessRegistry();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(r.WriteDword(kUpdateStateKey, kUpdateAttempts, 5));
    ASSERT_TRUE(r.WriteQword(kUpdateStateKey, kLastUpdateCheck, 12345));
    ASSERT_TRUE(r.WriteDword(kUpdateStateKey, kCheckFrequency, 3));
    EXPECT_EQ(RunProgram(L"-createDefaultTask"), 0);
    EXPECT_EQ(StateDword(kUpdateAttempts), 0u);
    EXPECT_EQ(r.ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck), 0u);
    EXPECT_EQ(StateDword(kCheckFrequency), 1u);
    EXPECT_TRUE(TaskExists());
  }
  EXPECT_EQ(RunProgram(L"-deleteTask"), 0);
  EXPECT_FALSE(TaskExists());
  EXPECT_FALSE(r.KeyExists(RegistryView::k32, kUpdateStateKey));
  EXPECT_TRUE(NewLogEntries().empty());
}

TEST_F(UpdateProgram, InstallOverAStoppedServiceSkipsTheReconfigurationButMakesTheTask) {
  ASSERT_EQ(RunProgram(L"-install"), 0);
  {
    Scm s;
    ASSERT_NE(s.service, nullptr);
    EXPECT_EQ(s.State(), static_cast<DWORD>(SERVICE_STOPPED));  // demand start: not started
    // A mark that a reconfiguration would overwrite.
    ASSERT_TRUE(::ChangeServiceConfigW(s.service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                       SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, L"Changed by hand"));
  }
  EXPECT_TRUE(TaskExists());
  RemoveTask();
  ASSERT_TRUE(ProcessRegistry().WriteDword(kUpdateStateKey, kUpdateAttempts, 9));

  EXPECT_EQ(RunProgram(L"-install"), 0);  // the result is failure, but it does not reach the exit code
  EXPECT_EQ(NewLogEntries(), std::vector<std::string>{"error 1226 1062"});
  EXPECT_EQ(Scm().DisplayName(), L"Changed by hand");
  EXPECT_TRUE(TaskExists());
  EXPECT_EQ(StateDword(kUpdateAttempts), 0u);
}

TEST_F(UpdateProgram, UninstallLeavesAStateWithoutAttemptsAndRemovesTheRest) {
  ASSERT_EQ(RunProgram(L"-install"), 0);
  ASSERT_TRUE(TaskExists());
  Registry& r = ProcessRegistry();
  ASSERT_TRUE(r.DeleteValue(kUpdateStateKey, kUpdateAttempts));
  ASSERT_TRUE(r.WriteQword(kUpdateStateKey, kLastUpdateCheck, 777));

  EXPECT_EQ(RunProgram(L"-uninstall"), 0);
  EXPECT_EQ(Scm().service, nullptr);
  EXPECT_FALSE(TaskExists());
  EXPECT_EQ(r.ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck), 777u);
  EXPECT_EQ(StateDword(kCheckFrequency), 1u);
  EXPECT_FALSE(StateDword(kUpdateAttempts).has_value());
  // The stop of the stopped service fails; its result is ignored.
  EXPECT_EQ(NewLogEntries(), std::vector<std::string>{"error 1226 1062"});
}

// Started by hand (or by the task) the program cannot reach the dispatcher and asks the
// manager to start the service; the service process prepares again and runs its work once.
TEST_F(UpdateProgram, RunWithoutArgumentsStartsTheServiceWhichRunsItsWorkOnce) {
  ASSERT_EQ(RunProgram(L"-install"), 0);
  Put("SilentAutoUpdateVerboseLogging=1\r\n");
  EXPECT_EQ(RunProgram(L""), 0);
  Scm s;
  ASSERT_NE(s.service, nullptr);
  auto has = [&](const std::vector<std::string>& entries, const std::string& entry) {
    return std::count(entries.begin(), entries.end(), entry);
  };
  std::vector<std::string> entries;
  for (int i = 0; i < 300; ++i) {  // the service stops by itself once its work returns
    entries = NewLogEntries();
    if (has(entries, "info 1620") == 1 && s.State() == SERVICE_STOPPED) break;
    ::Sleep(100);
  }
  EXPECT_EQ(s.State(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(has(entries, "info 1619 1063"), 1);  // the console run: no dispatcher
  EXPECT_EQ(has(entries, "info 1604"), 1);       // ... so it started the service
  EXPECT_EQ(has(entries, "info 1618"), 2);       // both processes reached the dispatcher
  EXPECT_EQ(has(entries, "info 1614"), 2);       // both loaded the settings
  EXPECT_EQ(has(entries, "info 1616"), 2);
  // One update check, which found silent updating off and so asked no server.
  EXPECT_EQ(has(entries, "info 1608"), 1);
  EXPECT_EQ(has(entries, "info 1612"), 1);
  EXPECT_EQ(has(entries, "info 1620"), 1);       // the service's dispatcher returned
  // The opening entries come before the settings are loaded, so they never appear.
  EXPECT_EQ(has(entries, "info 1617"), 0);
}

}  // namespace
}  // namespace brivo::update::win
