// The runtime and the shared entry point against a scripted service manager: status sequence,
// control handling, failure branches and argument routing.
#include "shared/service_host/win/service_runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "shared/service_host/win/service_program.h"
#include "shared/service_host/win/testing/fake_service_api.h"

namespace brivo::host {
namespace {

using testing::FakeServiceApi;
using testing::RecordingStepLog;
using Step = RecordingStepLog::Step;

// One status report cut down to the fields that change from report to report, so a whole sequence
// can be compared with one vector equality.
struct Report {
  DWORD state, accepted, checkpoint, wait_hint;
  friend bool operator==(const Report&, const Report&) = default;
};
// Lets gtest print a Report when a sequence comparison fails, in the form
// {state,accepted,checkpoint,wait_hint}.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.state << "," << r.accepted << "," << r.checkpoint << "," << r.wait_hint
            << "}";
}

// Converts every recorded SetStatus call, in order. On the way it checks the fields the runtime
// always sends with fixed values: own-process type and both exit codes zero.
std::vector<Report> Reports(const FakeServiceApi& api) {
  std::vector<Report> out;
  for (const SERVICE_STATUS& s : api.statuses) {
    EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(s.dwWin32ExitCode, 0u);
    EXPECT_EQ(s.dwServiceSpecificExitCode, 0u);
    out.push_back({s.dwCurrentState, s.dwControlsAccepted, s.dwCheckPoint, s.dwWaitHint});
  }
  return out;
}

// Work that asks for a stop from another thread, as the manager's control would arrive, and
// returns once the stop event is signalled.
RunWork StopFromAnotherThread(FakeServiceApi& api, DWORD* wait_result) {
  // The control thread reads the handler that service main registered before the work started. The
  // 10 s wait keeps the test from hanging if the stop never arrives, and wait_result lets the test
  // tell a timeout from a signal.
  return [&api, wait_result](HANDLE stop_event) {
    std::thread control([&api] { api.handler(SERVICE_CONTROL_STOP); });
    *wait_result = ::WaitForSingleObject(stop_event, 10000);
    // Joining before returning makes sure both of the handler's reports are sent before the run
    // body reports stopped, which keeps the expected order fixed.
    control.join();
  };
}

TEST(ServiceRuntime, OneRunReportsTheFullSequence) {
  FakeServiceApi api;
  RecordingStepLog log;
  DWORD wait_result = 0;
  ServiceRuntime runtime(FeedbackServiceIdentity(), api, log,
                         StopFromAnotherThread(api, &wait_result));
  ASSERT_TRUE(runtime.Dispatch());
  EXPECT_EQ(wait_result, WAIT_OBJECT_0);
  // The checkpoint counts 1, 2, 3 across the pending reports and is 0 for running and stopped, and
  // nothing is accepted while start is pending. The second stop-pending comes from
  // ReportCurrentState, because the work is still joining the control thread when the handler
  // repeats the current state.
  EXPECT_EQ(Reports(api), (std::vector<Report>{{SERVICE_START_PENDING, 0, 1, 3000},
                                               {SERVICE_RUNNING, 0x0F, 0, 0},
                                               {SERVICE_STOP_PENDING, 0x0F, 2, 0},
                                               {SERVICE_STOP_PENDING, 0x0F, 3, 0},
                                               {SERVICE_STOPPED, 0x0F, 0, 0}}));
  // The fake runs service main inline inside StartDispatcher, so the control steps fall between
  // the before-dispatch and dispatch-succeeded steps.
  EXPECT_EQ(log.steps, (std::vector<Step>{{HostStep::kBeforeDispatch, 0},
                                          {HostStep::kControlReceived, SERVICE_CONTROL_STOP},
                                          {HostStep::kStopRequested, 0},
                                          {HostStep::kDispatchSucceeded, 0}}));
}

TEST(ServiceRuntime, StopAfterTheWorkEndedReportsStoppedAgain) {
  FakeServiceApi api;
  RecordingStepLog log;
  ServiceRuntime runtime(UpdateServiceIdentity(), api, log, [](HANDLE) {});
  ASSERT_TRUE(runtime.Dispatch());
  // The work returned at once, so Dispatch has already reported stopped. This late stop still
  // sends two stop-pending reports with checkpoints 2 and 3; the second one repeats the handler's
  // own stop-pending, which is now the current state.
  api.handler(SERVICE_CONTROL_STOP);
  EXPECT_EQ(Reports(api), (std::vector<Report>{{SERVICE_START_PENDING, 0, 1, 3000},
                                               {SERVICE_RUNNING, 0x01, 0, 0},
                                               {SERVICE_STOPPED, 0x01, 0, 0},
                                               {SERVICE_STOP_PENDING, 0x01, 2, 0},
                                               {SERVICE_STOP_PENDING, 0x01, 3, 0}}));
  // The stop event is manual-reset: anyone who waits later still sees it.
  EXPECT_EQ(::WaitForSingleObject(runtime.stop_event(), 0), WAIT_OBJECT_0);
  // A satisfied wait leaves a manual-reset event signalled, so a second zero-timeout wait also
  // succeeds.
  EXPECT_EQ(::WaitForSingleObject(runtime.stop_event(), 0), WAIT_OBJECT_0);
}

TEST(ServiceRuntime, OtherControlsAreLoggedButNotReported) {
  struct Row {
    const ServiceIdentity* identity;
    DWORD control;
    bool acts;
  };
  // Preshutdown stops only the feedback identity, whose acts_on_preshutdown is set. Shutdown,
  // interrogate, pause, continue and paramchange stop neither identity.
  const Row rows[] = {
      {&FeedbackServiceIdentity(), SERVICE_CONTROL_INTERROGATE, false},
      {&FeedbackServiceIdentity(), SERVICE_CONTROL_PAUSE, false},
      {&FeedbackServiceIdentity(), SERVICE_CONTROL_CONTINUE, false},
      {&FeedbackServiceIdentity(), SERVICE_CONTROL_SHUTDOWN, false},
      {&FeedbackServiceIdentity(), SERVICE_CONTROL_PARAMCHANGE, false},
      {&FeedbackServiceIdentity(), SERVICE_CONTROL_PRESHUTDOWN, true},
      {&UpdateServiceIdentity(), SERVICE_CONTROL_PRESHUTDOWN, false},
      {&UpdateServiceIdentity(), SERVICE_CONTROL_SHUTDOWN, false},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh fake, because the handler is taken from the fake that registered it.
    FakeServiceApi api;
    RecordingStepLog log;
    ServiceRuntime runtime(*row.identity, api, log, [](HANDLE) {});
    ASSERT_TRUE(runtime.Dispatch());
    // Counting from here and clearing the steps leaves only what the control itself produced. A
    // control that acts adds exactly two reports: stop-pending and the repeated current state.
    const size_t before = api.statuses.size();
    log.steps.clear();
    api.handler(row.control);
    EXPECT_EQ(api.statuses.size() - before, row.acts ? 2u : 0u) << row.control;
    ASSERT_FALSE(log.steps.empty());
    EXPECT_EQ(log.steps.front(), (Step{HostStep::kControlReceived, row.control}));
    // The stop event is signalled only when the control acts.
    EXPECT_EQ(::WaitForSingleObject(runtime.stop_event(), 0) == WAIT_OBJECT_0, row.acts);
  }
}

TEST(ServiceRuntime, HandlerRegistrationFailureEndsServiceMainSilently) {
  FakeServiceApi api;
  RecordingStepLog log;
  api.Fail(FakeServiceApi::kRegisterHandler, ERROR_INVALID_NAME);
  bool ran = false;
  ServiceRuntime runtime(UpdateServiceIdentity(), api, log, [&](HANDLE) { ran = true; });
  // The dispatcher itself started, so Dispatch still returns true. Service main returns before
  // making any report, so the manager receives no status at all.
  EXPECT_TRUE(runtime.Dispatch());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(api.statuses.empty());
  // Step 0 is the before-dispatch step; step 1 is the registration failure, carrying the error the
  // api reported.
  EXPECT_EQ(log.steps[1], (Step{HostStep::kHandlerRegisterFailed, ERROR_INVALID_NAME}));
}

TEST(ServiceRuntime, StopEventFailureReportsStoppedWithoutRunningTheWork) {
  FakeServiceApi api;
  RecordingStepLog log;
  api.Fail(FakeServiceApi::kCreateStopEvent, ERROR_NOT_ENOUGH_MEMORY);
  bool ran = false;
  ServiceRuntime runtime(FeedbackServiceIdentity(), api, log, [&](HANDLE) { ran = true; });
  EXPECT_TRUE(runtime.Dispatch());
  EXPECT_FALSE(ran);
  // There is no running report: start pending goes straight to stopped, and the stopped report
  // already carries the identity's accepted controls.
  EXPECT_EQ(Reports(api), (std::vector<Report>{{SERVICE_START_PENDING, 0, 1, 3000},
                                               {SERVICE_STOPPED, 0x0F, 0, 0}}));
}

// --- the shared entry point ---

struct ProgramFixture {
  FakeServiceApi api;
  RecordingStepLog log;
  int installs = 0, uninstalls = 0, before = 0, after = 0;
  bool install_result = true;
  bool prepared = true;
  ServiceProgram program;

  // Each procedure counts its calls. install_result decides what install returns, and prepared
  // decides what before_dispatch returns.
  explicit ProgramFixture(const ServiceIdentity& identity, bool start_after_install) {
    program.identity = &identity;
    program.step_log = &log;
    program.start_after_install = start_after_install;
    program.install = [this](ServiceInstaller&) {
      ++installs;
      return install_result;
    };
    program.uninstall = [this](ServiceInstaller&) {
      ++uninstalls;
      return true;
    };
    program.before_dispatch = [this] {
      ++before;
      return prepared;
    };
    program.after_dispatch = [this] { ++after; };
  }
  int Run(std::vector<const wchar_t*> args) {
    // argv[0] holds the program name, so the test's arguments become argv[1] onward, where
    // RunServiceProgram reads them.
    std::vector<wchar_t*> argv{const_cast<wchar_t*>(L"prog.exe")};
    for (const wchar_t* a : args) argv.push_back(const_cast<wchar_t*>(a));
    return RunServiceProgram(program, static_cast<int>(argv.size()), argv.data(), api);
  }
};

TEST(ServiceProgram, WithoutArgumentsAFailedDispatcherStartsTheInstalledService) {
  ProgramFixture f(FeedbackServiceIdentity(), true);
  // 1063 is the error the dispatcher reports when the manager did not start the process. Because
  // start_after_install is set, the program then starts the installed service through the
  // installer.
  f.api.Fail(FakeServiceApi::kDispatcher, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(f.Run({}), 0);
  EXPECT_EQ(f.api.starts, 1);
  EXPECT_EQ(f.before, 1);
  EXPECT_EQ(f.after, 1);
  EXPECT_EQ(f.log.steps, (std::vector<Step>{{HostStep::kBeforeDispatch, 0},
                                            {HostStep::kDispatchFailed, 1063}}));
  EXPECT_EQ(f.log.ops.back().op, ScmOperation::kStart);
  // The installer is published only during the run and is withdrawn before RunServiceProgram
  // returns.
  EXPECT_EQ(ServiceInstaller::Current(), nullptr);
}

TEST(ServiceProgram, WhenTheManagerStartedUsTheServiceIsNotStartedAgain) {
  ProgramFixture f(UpdateServiceIdentity(), false);
  // The fake dispatcher succeeds, so the service ran inline and stopped, and the program does not
  // start it. With end_process unset, the entry point simply returns 0.
  EXPECT_EQ(f.Run({}), 0);
  EXPECT_EQ(f.api.starts, 0);
  EXPECT_EQ(f.api.statuses.back().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// Once the manager's dispatcher returns, the process is ended on the spot: returning from the
// entry point would run static destructors under the threads the work left running.
TEST(ServiceProgram, AfterTheServiceRanTheProcessIsEndedWithTheInstallerStillPublished) {
  struct Row {
    bool dispatcher_fails;
    std::vector<const wchar_t*> args;
    int ends;
  };
  // Only a successful dispatch without arguments ends through end_process. A failed dispatcher and
  // the install and uninstall switches all return normally.
  const Row rows[] = {{false, {}, 1}, {true, {}, 0}, {false, {L"-install"}, 0},
                      {false, {L"-uninstall"}, 0}};
  for (const Row& row : rows) {
    ProgramFixture f(FeedbackServiceIdentity(), true);
    if (row.dispatcher_fails) {
      f.api.Fail(FakeServiceApi::kDispatcher, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    std::vector<int> codes;
    ServiceInstaller* published = nullptr;
    int after_before_end = -1;
    // Captures the state at the moment of ending: after_dispatch has already run and the installer
    // is still published. Because this end_process returns, Run still returns 0 afterwards.
    f.program.end_process = [&](int code) {
      codes.push_back(code);
      published = ServiceInstaller::Current();
      after_before_end = f.after;
    };
    EXPECT_EQ(f.Run(row.args), 0);
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(row.ends));
    if (row.ends == 1) {
      EXPECT_EQ(codes[0], 0);
      EXPECT_NE(published, nullptr);
      EXPECT_EQ(after_before_end, 1);
      EXPECT_EQ(f.api.statuses.back().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    }
  }
}

TEST(ServiceProgram, ArgumentsRouteToTheProgramsProcedures) {
  struct Row {
    bool start_after_install, install_result;
    std::vector<const wchar_t*> args;
    int installs, uninstalls, starts, dispatches;
  };
  // Switches match case-sensitively and only with a leading dash, so -Install and /install count
  // as unknown arguments. With other_argument unset, they do nothing and the exit code is 0.
  const Row rows[] = {
      {true, true, {L"-install"}, 1, 0, 1, 0},
      {true, false, {L"-install"}, 1, 0, 0, 0},  // a failed install leaves it alone
      {false, true, {L"-install"}, 1, 0, 0, 0},  // the update service never starts on install
      {true, true, {L"-uninstall"}, 0, 1, 0, 0},
      {true, true, {L"-Install"}, 0, 0, 0, 0},
      {true, true, {L"/install"}, 0, 0, 0, 0},
      {true, true, {L"-install", L"extra"}, 1, 0, 1, 0},  // only the first argument counts
  };
  for (const Row& row : rows) {
    ProgramFixture f(FeedbackServiceIdentity(), row.start_after_install);
    f.install_result = row.install_result;
    EXPECT_EQ(f.Run(row.args), 0);
    EXPECT_EQ(f.installs, row.installs);
    EXPECT_EQ(f.uninstalls, row.uninstalls);
    EXPECT_EQ(f.api.starts, row.starts);
    // before counts dispatches, because before_dispatch runs only on the path without arguments.
    EXPECT_EQ(f.before, row.dispatches);
  }
}

TEST(ServiceProgram, UnknownArgumentsGoToTheProgramWhichChoosesTheExitCode) {
  ProgramFixture f(UpdateServiceIdentity(), false);
  std::wstring seen;
  f.program.other_argument = [&](ServiceInstaller&, const wchar_t* arg) {
    seen = arg;
    return 1001;
  };
  // The exit code from other_argument is returned unchanged. The entry log records the argument
  // together with the resolved image path.
  EXPECT_EQ(f.Run({L"-isSAUEnabled"}), 1001);
  EXPECT_EQ(seen, L"-isSAUEnabled");
  EXPECT_EQ(f.log.entry_argument, L"-isSAUEnabled");
  EXPECT_EQ(f.log.entry_path, ImagePath());
  EXPECT_NE(f.log.entry_path.find(L".exe"), std::wstring::npos);
}

// The update service's preparation may fail to allocate its work state: the program then
// ends with -1 without dispatching or starting anything.
TEST(ServiceProgram, FailedPreparationEndsWithMinusOne) {
  ProgramFixture f(UpdateServiceIdentity(), false);
  f.prepared = false;
  // Failed preparation ends the run before Dispatch, so after_dispatch never runs.
  EXPECT_EQ(f.Run({}), kOutOfMemoryExitCode);
  EXPECT_EQ(f.before, 1);
  EXPECT_EQ(f.after, 0);
  EXPECT_EQ(f.api.starts, 0);
  EXPECT_TRUE(f.log.steps.empty());  // not even the dispatcher step
  EXPECT_EQ(ServiceInstaller::Current(), nullptr);
}

TEST(ServiceProgram, ServiceObjectThatCannotBeMadeIsReportedAndEndsWithMinusOne) {
  ProgramFixture f(UpdateServiceIdentity(), false);
  f.program.image_path = []() -> std::wstring { throw std::bad_alloc(); };
  int installs_before = f.installs;
  // A throwing image-path resolver stops the run before the entry is logged or the install
  // procedure is called. The only step logged is the service-object failure, and the exit code is
  // kOutOfMemoryExitCode.
  EXPECT_EQ(f.Run({L"-install"}), kOutOfMemoryExitCode);
  EXPECT_EQ(f.installs, installs_before);
  ASSERT_EQ(f.log.steps.size(), 1u);
  EXPECT_EQ(f.log.steps[0].step, HostStep::kServiceObjectFailed);
  EXPECT_EQ(f.log.entries, 0);
}

TEST(ServiceProgram, MissingAndEmptyFirstArgumentsAreTold) {
  ProgramFixture none(UpdateServiceIdentity(), false);
  // The dispatcher is made to fail so that the run without arguments returns without running
  // service main on the fake.
  none.api.Fail(FakeServiceApi::kDispatcher, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  none.Run({});
  EXPECT_FALSE(none.log.entry_has_argument);
  ProgramFixture empty(UpdateServiceIdentity(), false);
  // An empty first argument still counts as present. It goes down the unknown-argument path, which
  // exits with 0 when other_argument is unset.
  EXPECT_EQ(empty.Run({L""}), 0);
  EXPECT_TRUE(empty.log.entry_has_argument);
  EXPECT_EQ(empty.log.entry_argument, L"");
  EXPECT_EQ(empty.before, 0);  // an empty argument is an unknown switch, not the service path
}

}  // namespace
}  // namespace brivo::host
