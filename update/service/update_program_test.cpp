// The update service program's switches, run as a program under Wine against the prefix's
// tvs.cfg, update-state key, service manager and Task Scheduler 1.0 (update_program_fixture.h).
#include "update/service/update_program_fixture.h"

namespace brivo::update::win {
namespace {

using namespace program_testing;  // NOLINT: the fixture's helpers, in this test only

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
    ServiceHandle s(kServiceName);
    ASSERT_TRUE(s.exists());
    EXPECT_EQ(s.State(), static_cast<DWORD>(SERVICE_STOPPED));  // demand start: not started
    // A mark that a reconfiguration would overwrite.
    ASSERT_TRUE(::ChangeServiceConfigW(s.service(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                       SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, L"Changed by hand"));
  }
  EXPECT_TRUE(TaskExists());
  RemoveTask();
  ASSERT_TRUE(ProcessRegistry().WriteDword(kUpdateStateKey, kUpdateAttempts, 9));

  EXPECT_EQ(RunProgram(L"-install"), 0);  // the result is failure, but it does not reach the exit code
  EXPECT_EQ(NewLogEntries(), std::vector<std::string>{"error 1226 1062"});
  EXPECT_EQ(ServiceHandle(kServiceName).QueryConfig().display_name, L"Changed by hand");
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
  EXPECT_FALSE(ServiceHandle(kServiceName).exists());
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
  ServiceHandle s(kServiceName);
  ASSERT_TRUE(s.exists());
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
