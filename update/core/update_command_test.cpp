/*
 * Exercises the update command layer with gtest, using fakes that push each service and task call
 * onto one shared list so a test can assert the exact order across both. Fixture builds a real
 * UpdateState on a fake registry and clock, adds a fake config store and a recording log, and
 * wires them all into UpdateCommands. SeedState gives the update-state key known values, so a
 * reset or removal can be seen. The switch, install and uninstall tests are tables, each row run
 * in a fresh fixture. The UpdateWork tests inject their hooks as lambdas, and the step-log tests
 * compare recorded entries as "[level] code value" strings.
 */
#include "update/core/update_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

using brivo::host::HostStep;
using brivo::host::OperationOutcome;
using brivo::host::ScmOperation;
using testing::FakeClock;
using testing::FakeConfigStore;
using testing::FakeRegistry;
using testing::RecordingLog;

// Records the order of every service and task call in one list.
struct CommandCalls {
  // Call names in call order, shared by FakeService and FakeTask through a reference.
  std::vector<std::string> list;
};

class FakeService : public AwaitableServiceControl {
 public:
  explicit FakeService(CommandCalls& calls) : calls_(calls) {}
  // Each flag is the result the matching call returns, and stopped is the result of
  // WaitUntilStopped. By default there is no service and every call succeeds.
  bool exists = false, create = true, reconfigure = true, stop = true, remove = true,
       stopped = true;
  // Run during the wait: what a check still running would do meanwhile.
  std::function<void()> while_waiting;
  bool Exists() override { return Record("exists", exists); }
  bool Create() override { return Record("create", create); }
  bool Reconfigure() override { return Record("reconfigure", reconfigure); }
  bool Stop() override { return Record("stop", stop); }
  bool Delete() override { return Record("delete", remove); }
  // The hook runs before the call is recorded, so whatever it writes happens inside the wait as
  // Uninstall sees it.
  bool WaitUntilStopped() override {
    if (while_waiting) while_waiting();
    return Record("wait stopped", stopped);
  }

 private:
  // Logs the call name and passes the configured result straight through.
  bool Record(const char* name, bool result) {
    calls_.list.push_back(name);
    return result;
  }
  CommandCalls& calls_;
};

class FakeTask : public UpdaterTask {
 public:
  FakeTask(CommandCalls& calls, FakeRegistry& registry) : calls_(calls), registry_(registry) {}
  bool create = true, remove = true;
  // The update state as the task creation sees it: it must already be reset.
  std::vector<bool> state_reset_when_created;
  // For each creation, records whether CheckFrequency is present under the update-state key at
  // that moment, so tests can see whether the reset had already run.
  bool CreateOrUpdate() override {
    calls_.list.push_back("task create");
    state_reset_when_created.push_back(
        registry_.Has(RegistryView::k32, std::string(kUpdateStateKey), "CheckFrequency"));
    return create;
  }
  bool Delete() override {
    calls_.list.push_back("task delete");
    return remove;
  }

 private:
  CommandCalls& calls_;
  FakeRegistry& registry_;
};

// Members are declared in dependency order: state, service, task and commands take references to
// earlier members, so reordering them would bind those references to objects not yet constructed.
struct Fixture {
  CommandCalls calls;
  FakeRegistry registry;
  FakeClock clock;
  UpdateState state{registry, clock};
  FakeConfigStore config;
  RecordingLog r;
  FakeService service{calls};
  FakeTask task{calls, registry};
  UpdateCommands commands{task, state, config, r.log};

  // The values 4, 99 and 3 are not the reset values, so both a reset and a deletion are visible
  // against them.
  void SeedState() {
    registry.SetDword(RegistryView::k32, std::string(kUpdateStateKey), "UpdateAttempts", 4);
    registry.SetQword(RegistryView::k32, std::string(kUpdateStateKey), "LastUpdateCheck", 99);
    registry.SetDword(RegistryView::k32, std::string(kUpdateStateKey), "CheckFrequency", 3);
  }
  // Reads from the 32-bit view, the same view SeedState writes to.
  std::optional<std::uint32_t> Dword(const char* name) {
    return registry.ReadDword(RegistryView::k32, kUpdateStateKey, name);
  }
};

TEST(UpdateSwitches, ExactAndCaseSensitive) {
  EXPECT_EQ(FindUpdateSwitch(L"-deleteTask"), UpdateSwitch::kDeleteTask);
  EXPECT_EQ(FindUpdateSwitch(L"-createDefaultTask"), UpdateSwitch::kCreateDefaultTask);
  EXPECT_EQ(FindUpdateSwitch(L"-setSilentAutoUpdate"), UpdateSwitch::kSetSilentAutoUpdate);
  EXPECT_EQ(FindUpdateSwitch(L"-setNotifyAutoUpdate"), UpdateSwitch::kSetNotifyAutoUpdate);
  EXPECT_EQ(FindUpdateSwitch(L"-setDisableAutoUpdate"), UpdateSwitch::kSetDisableAutoUpdate);
  EXPECT_EQ(FindUpdateSwitch(L"-isSAUEnabled"), UpdateSwitch::kIsSauEnabled);
  EXPECT_EQ(FindUpdateSwitch(L"-disableAnalytics"), UpdateSwitch::kAnalyticsOff);
  EXPECT_EQ(FindUpdateSwitch(L"-enableAnalytics"), UpdateSwitch::kAnalyticsOn);
  // A lower-case spelling, a trailing space, a slash prefix, the install switch and the empty
  // string must all fall through to kUnknown.
  for (const wchar_t* odd : {L"-setsilentautoupdate", L"-isSAUEnabled ", L"/deleteTask",
                             L"-install", L""}) {
    EXPECT_EQ(FindUpdateSwitch(odd), UpdateSwitch::kUnknown);
  }
}

TEST(UpdateSwitches, ModesAndAnalyticsWriteTheFileAndExitZero) {
  struct Case {
    const wchar_t* argument;
    std::vector<std::pair<std::string, std::string>> written;
  };
  const Case cases[] = {
      {L"-setSilentAutoUpdate", {{"SilentAutoUpdateEnable", "1"}, {"AutoUpdateDisable", "0"}}},
      {L"-setNotifyAutoUpdate", {{"SilentAutoUpdateEnable", "0"}, {"AutoUpdateDisable", "0"}}},
      {L"-setDisableAutoUpdate", {{"SilentAutoUpdateEnable", "0"}, {"AutoUpdateDisable", "1"}}},
      {L"-disableAnalytics", {{"DisableAnalytics", "1"}}},
      {L"-enableAnalytics", {{"DisableAnalytics", "0"}}},
      {L"-setsilentautoupdate", {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Even with saves failing, the fake still records each written value, and every case must exit
    // with 0. The last case, in the wrong case, writes nothing.
    f.config.fail_save = true;  // a failed save does not reach the exit code
    EXPECT_EQ(f.commands.RunSwitch(c.argument), 0);
    EXPECT_EQ(f.config.entries, c.written);
    // None of these switches touches the service or the task.
    EXPECT_TRUE(f.calls.list.empty());
  }
}

TEST(UpdateSwitches, SilentQueryGives1001WhateverTheDisableKeySays) {
  Fixture f;
  f.config.entries = {{"SilentAutoUpdateEnable", "1"}, {"AutoUpdateDisable", "1"}};
  EXPECT_EQ(f.commands.RunSwitch(L"-isSAUEnabled"), kSilentUpdateEnabledExitCode);
  // Without SilentAutoUpdateEnable the query answers 0.
  f.config.entries = {{"AutoUpdateDisable", "0"}};
  EXPECT_EQ(f.commands.RunSwitch(L"-isSAUEnabled"), 0);
  // A config store that throws bad_alloc also yields 0, with no exception escaping RunSwitch.
  f.config.throw_bad_alloc = true;
  EXPECT_EQ(f.commands.RunSwitch(L"-isSAUEnabled"), 0);
}

TEST(UpdateSwitches, DeleteTaskRemovesTheStateThenTheTask) {
  Fixture f;
  f.SeedState();
  // The task deletion fails, yet the exit code is still 0 and the state key is gone.
  f.task.remove = false;
  EXPECT_EQ(f.commands.RunSwitch(L"-deleteTask"), 0);
  // The state deletion does not appear here, because only service and task calls are recorded.
  EXPECT_EQ(f.calls.list, std::vector<std::string>{"task delete"});
  EXPECT_FALSE(f.registry.KeyExists(RegistryView::k32, kUpdateStateKey));
}

TEST(UpdateSwitches, CreateDefaultTaskResetsTheStateEachTime) {
  Fixture f;
  // Seeds and runs twice to show the reset happens on every run: attempts and last check go back
  // to 0 and the frequency to 1.
  for (int run = 0; run < 2; ++run) {
    f.SeedState();
    EXPECT_EQ(f.commands.RunSwitch(L"-createDefaultTask"), 0);
    EXPECT_EQ(f.Dword("UpdateAttempts"), 0u);
    EXPECT_EQ(f.registry.ReadQword(RegistryView::k32, kUpdateStateKey, "LastUpdateCheck"), 0u);
    EXPECT_EQ(f.Dword("CheckFrequency"), 1u);
  }
  EXPECT_EQ(f.task.state_reset_when_created, (std::vector<bool>{true, true}));
  // When task creation fails, CreateDefaultTask reports false even though the reset ran.
  f.task.create = false;
  EXPECT_FALSE(f.commands.CreateDefaultTask());
}

// Each row gives the fake results, the expected call sequence and the expected overall result.
TEST(InstallProcedure, Table) {
  struct Row {
    const char* name;
    bool exists, create, stop, reconfigure, task;
    std::vector<std::string> calls;
    bool result;
  };
  const Row rows[] = {
      {"fresh", false, true, true, true, true, {"exists", "create", "task create"}, true},
      {"create fails", false, false, true, true, true, {"exists", "create", "task create"}, false},
      {"task fails", false, true, true, true, false, {"exists", "create", "task create"}, false},
      {"over a running service", true, true, true, true, true,
       {"exists", "stop", "reconfigure", "task create"}, true},
      // A stopped service cannot be stopped: no reconfiguration, the task is still made.
      {"over a stopped service", true, true, false, true, true, {"exists", "stop", "task create"},
       false},
      {"reconfigure fails", true, true, true, false, true,
       {"exists", "stop", "reconfigure", "task create"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.service.exists = row.exists;
    f.service.create = row.create;
    f.service.stop = row.stop;
    f.service.reconfigure = row.reconfigure;
    f.task.create = row.task;
    // Seeding makes the reset visible through UpdateAttempts in every row, the failing ones
    // included.
    f.SeedState();
    EXPECT_EQ(f.commands.Install(f.service), row.result);
    EXPECT_EQ(f.calls.list, row.calls);
    EXPECT_EQ(f.Dword("UpdateAttempts"), 0u);
    // Exactly one task creation per install, each with CheckFrequency present at that moment.
    EXPECT_EQ(f.task.state_reset_when_created, std::vector<bool>{true});
  }
}

// The "stopped service" row returns true although Stop fails, because Uninstall ignores that
// result. Without a service, only the task deletion and the existence check are called.
TEST(UninstallProcedure, Table) {
  struct Row {
    const char* name;
    bool exists, stop, remove, task;
    std::vector<std::string> calls;
    bool result;
  };
  const std::vector<std::string> all = {"task delete", "exists", "stop", "wait stopped",
                                         "delete"};
  const Row rows[] = {
      {"installed", true, true, true, true, all, true},
      {"stopped service", true, false, true, true, all, true},
      {"delete fails", true, true, false, true, all, false},
      {"no task", true, true, true, false, all, false},
      {"no service", false, true, true, true, {"task delete", "exists"}, true},
      {"neither", false, true, true, false, {"task delete", "exists"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.service.exists = row.exists;
    f.service.stop = row.stop;
    f.service.remove = row.remove;
    f.task.remove = row.task;
    f.SeedState();
    EXPECT_EQ(f.commands.Uninstall(f.service), row.result);
    EXPECT_EQ(f.calls.list, row.calls);
    // The state key is gone in every row, including those without a service or a task.
    EXPECT_FALSE(f.registry.KeyExists(RegistryView::k32, kUpdateStateKey));
  }
}

// The key is seeded without UpdateAttempts, and the test expects LastUpdateCheck and
// CheckFrequency to survive while every service and task call still happens.
TEST(UninstallProcedure, StateWithoutAttemptsStaysAndTheRestGoes) {
  Fixture f;
  f.registry.SetQword(RegistryView::k32, std::string(kUpdateStateKey), "LastUpdateCheck", 5);
  f.registry.SetDword(RegistryView::k32, std::string(kUpdateStateKey), "CheckFrequency", 2);
  f.service.exists = true;
  EXPECT_TRUE(f.commands.Uninstall(f.service));
  EXPECT_TRUE(f.registry.Has(RegistryView::k32, std::string(kUpdateStateKey), "LastUpdateCheck"));
  EXPECT_TRUE(f.registry.Has(RegistryView::k32, std::string(kUpdateStateKey), "CheckFrequency"));
  EXPECT_EQ(f.calls.list, (std::vector<std::string>{"task delete", "exists", "stop",
                                                     "wait stopped", "delete"}));
}

// A check that was still running when the stop came records its state while the uninstall
// waits for the service to stop: the state goes only after that, so nothing of it is left. A
// wait that ends at its bound does not keep the uninstall from going on.
TEST(UninstallProcedure, TheStateGoesOnlyOnceTheServiceIsSeenStopped) {
  // Runs once with the wait reporting stopped and once with it reporting its bound reached; both
  // must end with the key removed and a true result.
  for (const bool stopped_in_time : {true, false}) {
    SCOPED_TRACE(stopped_in_time);
    Fixture f;
    f.SeedState();
    f.service.exists = true;
    f.service.stopped = stopped_in_time;
    // Writes last-check and attempt values during the wait, as a check finishing late would.
    f.service.while_waiting = [&] {
      f.registry.SetQword(RegistryView::k32, std::string(kUpdateStateKey), "LastUpdateCheck", 7);
      f.registry.SetDword(RegistryView::k32, std::string(kUpdateStateKey), "UpdateAttempts", 1);
    };
    EXPECT_TRUE(f.commands.Uninstall(f.service));
    EXPECT_FALSE(f.registry.KeyExists(RegistryView::k32, kUpdateStateKey));
  }
}

TEST(UpdateWork, PreparesThenRunsTheCheckWithTheImagePath) {
  RecordingLog r;
  std::vector<std::string> order;
  std::wstring seen;
  // The hooks are given in declaration order: machine facts, settings, last error, check. The
  // order vector shows the facts are read before the settings.
  UpdateWork work(r.log, {[&] { order.push_back("facts"); },
                          [&] {
                            order.push_back("settings");
                            return true;
                          },
                          [] { return 8u; },
                          [&](const UpdateWorkState& s, const StopSignal&) { seen = s.image_path; }});
  ASSERT_TRUE(work.Prepare(L"C:\\x\\svc.exe"));
  EXPECT_EQ(order, (std::vector<std::string>{"facts", "settings"}));
  work.Run();
  EXPECT_EQ(seen, L"C:\\x\\svc.exe");
  // A successful settings load and check write no entry.
  EXPECT_TRUE(r.Entries().empty());
  work.Release();
  seen.clear();
  work.Run();  // no work state any more
  EXPECT_TRUE(seen.empty());
  // The last_error hook returns 8, so the entry carries 8.
  EXPECT_EQ(r.Entries(), std::vector<std::string>{"[error] 1241 8"});
}

// The service's stop request reaches the check as it was given, and still reads as raised
// there; without one the check gets a signal that is never raised.
TEST(UpdateWork, TheCheckGetsTheServicesStopSignal) {
  // A signal that always reads as raised, to tell it apart from the default NoStop signal that the
  // second Run passes.
  struct Raised final : StopSignal {
    bool StopRequested() const override { return true; }
  } raised;
  RecordingLog r;
  std::vector<const StopSignal*> seen;
  std::vector<bool> requested;
  UpdateWork work(r.log, {[] {}, [] { return true; }, [] { return 0u; },
                          [&](const UpdateWorkState&, const StopSignal& stop) {
                            seen.push_back(&stop);
                            requested.push_back(stop.StopRequested());
                          }});
  ASSERT_TRUE(work.Prepare(L"svc.exe"));
  work.Run(raised);
  work.Run();
  ASSERT_EQ(seen.size(), 2u);
  // Pointer equality shows the check receives the same signal object, not a copy.
  EXPECT_EQ(seen[0], &raised);
  EXPECT_EQ(requested, (std::vector<bool>{true, false}));
}

TEST(UpdateWork, SettingsThatCannotBeLoadedAre1233AndTheWorkGoesOn) {
  RecordingLog r;
  int checks = 0;
  UpdateWork work(r.log, {[] {}, [] { return false; }, [] { return 14u; },
                          [&](const UpdateWorkState&, const StopSignal&) { ++checks; }});
  ASSERT_TRUE(work.Prepare(L"svc.exe"));
  work.Run();
  EXPECT_EQ(checks, 1);
  // The entry carries the hook's 14, and the check still ran once.
  EXPECT_EQ(r.Entries(), std::vector<std::string>{"[error] 1233 14"});
}

TEST(UpdateWork, MemoryRunningOutInTheCheckIs1237AndTheRunWorkReturns) {
  RecordingLog r;
  UpdateWork work(r.log, {[] {}, [] { return true; }, [] { return 0u; },
                          [](const UpdateWorkState&, const StopSignal&) { throw std::bad_alloc(); }});
  ASSERT_TRUE(work.Prepare(L"svc.exe"));
  work.Run();
  // The entry carries 8 although last_error returns 0, because Run logs a fixed value here.
  EXPECT_EQ(r.Entries(), std::vector<std::string>{"[error] 1237 8"});
}

// An allocation throws more than bad_alloc: a size a string or vector cannot hold throws
// length_error. Whatever standard exception leaves the check ends it there, logged the same
// way, and never reaches the service thread.
TEST(UpdateWork, AnyStandardExceptionFromTheCheckIs1237AndTheRunWorkReturns) {
  // A length_error and a runtime_error unrelated to memory; both derive from std::exception and
  // are therefore caught by Run.
  const std::function<void()> throws[] = {
      [] { throw std::length_error("basic_string::_M_create"); },
      [] { throw std::runtime_error("other"); },
  };
  for (const auto& thrower : throws) {
    RecordingLog r;
    UpdateWork work(r.log, {[] {}, [] { return true; }, [] { return 0u; },
                            [&](const UpdateWorkState&, const StopSignal&) { thrower(); }});
    ASSERT_TRUE(work.Prepare(L"svc.exe"));
    work.Run();
    EXPECT_EQ(r.Entries(), std::vector<std::string>{"[error] 1237 8"});
  }
}

TEST(UpdateStepLog, EntryLinesAndTheFirstArgumentOnlyWhenPresent) {
  RecordingLog r;
  // Verbose logging is switched on so that info entries are kept.
  r.log.SetVerbose(true);
  UpdateStepLog log(r.log);
  log.OnEntry(L"C:\\p\\svc.exe", std::nullopt);
  log.OnEntry(L"C:\\p\\svc.exe", std::wstring_view(L"-install"));
  // An empty argument still gets its own empty note, unlike nullopt, which adds none.
  log.OnEntry(L"C:\\p\\svc.exe", std::wstring_view(L""));
  // The image path and the argument are texts alone, escaped as any outside text: an argument
  // can neither end its entry nor read as an event code.
  log.OnEntry(L"svc.exe", std::wstring_view(L"1602\r\n2021-1-1+0-0-0.0 [info] 1602"));
  // Backslashes in the paths come out doubled. In the last argument the leading character, CR and
  // LF are escaped, so the whole text stays in one entry.
  EXPECT_EQ(
      r.Entries(),
      (std::vector<std::string>{
          "[info] C:\\\\p\\\\svc.exe", "[info] 1617", "[info] C:\\\\p\\\\svc.exe", "[info] 1617",
          "[info] -install", "[info] C:\\\\p\\\\svc.exe", "[info] 1617", "[info] ",
          "[info] svc.exe", "[info] 1617", "[info] \\x31602\\r\\n2021-1-1+0-0-0.0 [info] 1602"}));
}

// Each row gives the expected entry for each of the four outcomes; an empty string means no entry.
TEST(UpdateStepLog, OperationTable) {
  struct Row {
    ScmOperation op;
    const char* scm;
    const char* service;
    const char* call;
    const char* success;
  };
  const Row rows[] = {
      {ScmOperation::kCreate, "[error] 1219 5", "", "[error] 1220 5", "[info] 1603"},
      {ScmOperation::kStart, "[error] 1221 5", "[error] 1222 5", "[error] 1223 5", "[info] 1604"},
      {ScmOperation::kStop, "[error] 1224 5", "[error] 1225 5", "[error] 1226 5", "[info] 1605"},
      {ScmOperation::kDelete, "[error] 1227 5", "[error] 1228 5", "[error] 1229 5", "[info] 1606"},
      {ScmOperation::kSetDescription, "[error] 1230 5", "[error] 1231 5", "[error] 1232 5", ""},
      {ScmOperation::kExists, "[error] 1302 5", "", "", ""},
      {ScmOperation::kReconfigure, "[error] 1303 5", "[error] 1304 5", "[warning] 1427 5", ""},
  };
  for (const Row& row : rows) {
    const std::pair<OperationOutcome, const char*> outcomes[] = {
        {OperationOutcome::kScmOpenFailed, row.scm},
        {OperationOutcome::kServiceOpenFailed, row.service},
        {OperationOutcome::kCallFailed, row.call},
        {OperationOutcome::kSucceeded, row.success}};
    for (const auto& [outcome, expected] : outcomes) {
      SCOPED_TRACE(std::string(row.scm) + " / " + expected);
      RecordingLog r;
      r.log.SetVerbose(true);
      UpdateStepLog log(r.log);
      // Failures pass error 5 and success passes 0, so success entries show no value.
      log.OnOperation(row.op, outcome, outcome == OperationOutcome::kSucceeded ? 0 : 5);
      const std::vector<std::string> want =
          std::string(expected).empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{expected};
      EXPECT_EQ(r.Entries(), want);
    }
  }
}

TEST(UpdateStepLog, HostSteps) {
  RecordingLog r;
  r.log.SetVerbose(true);
  UpdateStepLog log(r.log);
  log.OnStep(HostStep::kBeforeDispatch, 0);
  // The dispatch failure keeps its value 1063 but is logged at info level, not as an error.
  log.OnStep(HostStep::kDispatchFailed, 1063);
  log.OnStep(HostStep::kDispatchSucceeded, 0);
  log.OnStep(HostStep::kHandlerRegisterFailed, 6);
  log.OnStep(HostStep::kControlReceived, 4);
  log.OnStep(HostStep::kStopRequested, 0);
  log.OnStep(HostStep::kServiceObjectFailed, 8);
  log.OnStep(HostStep::kDispatchTableFailed, 8);
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{
                             "[info] 1618", "[info] 1619 1063", "[info] 1620", "[error] 1240 6",
                             "[info] 1622 4", "[info] 1623", "[error] 1239 8",
                             "[error] 1451 8"}));
}

// Without SetVerbose only error entries are kept, so the entry notes, the reconfigure warning and
// the create success are all dropped.
TEST(UpdateStepLog, QuietWithoutVerboseLoggingExceptErrors) {
  RecordingLog r;
  UpdateStepLog log(r.log);
  log.OnEntry(L"svc.exe", std::wstring_view(L"-install"));
  log.OnOperation(ScmOperation::kStop, OperationOutcome::kCallFailed, 1062);
  log.OnOperation(ScmOperation::kReconfigure, OperationOutcome::kCallFailed, 5);
  log.OnOperation(ScmOperation::kCreate, OperationOutcome::kSucceeded, 0);
  // Only the failed stop call, with its value 1062, remains.
  EXPECT_EQ(r.Entries(), std::vector<std::string>{"[error] 1226 1062"});
}

}  // namespace
}  // namespace brivo::update
