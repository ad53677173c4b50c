// The installer's operations against a scripted service manager: every failure stage of every
// operation, what reaches the step log, and that every opened handle is closed.
#include "shared/service_host/win/service_installer.h"

#include <gtest/gtest.h>

#include <functional>

#include "shared/service_host/win/testing/fake_service_api.h"
#include "shared/timing/testing/fake_sleeper.h"

namespace brivo::host {
namespace {

using testing::FakeServiceApi;
using testing::RecordingStepLog;
using Op = RecordingStepLog::Op;

// Both installers share one fake api and one log, so the handle counts and the recorded calls
// cover either installer. Each test builds its own Fixture.
struct Fixture {
  FakeServiceApi api;
  RecordingStepLog log;
  ServiceInstaller feedback{FeedbackServiceIdentity(), L"C:\\Program Files\\Brivo\\fb.exe", api,
                            log};
  ServiceInstaller update{UpdateServiceIdentity(), L"C:\\Program Files\\Brivo\\up.exe", api, log};
};

// Each row names one failure stage: the operation to run, the fake call to fail, and the operation
// and outcome the last log entry must show.
struct FailureCase {
  const char* name;
  std::function<bool(ServiceInstaller&)> operation;
  ScmOperation op;
  FakeServiceApi::Call failing_call;
  OperationOutcome outcome;
};

// Gives gtest the case name to print instead of a raw byte dump of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OperationFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OperationFailure, ReturnsFalseLogsTheStageAndClosesHandles) {
  const FailureCase& c = GetParam();
  Fixture f;
  // Error 5 must come back in the log entry, which shows LastError is read right after the failing
  // call. Only the last entry is checked, because Create and Reconfigure log their earlier
  // successful steps first.
  f.api.Fail(c.failing_call, 5);
  EXPECT_FALSE(c.operation(f.update));
  ASSERT_FALSE(f.log.ops.empty());
  EXPECT_EQ(f.log.ops.back(), (Op{c.op, c.outcome, 5}));
  // Whatever was opened before the failure must already be closed through ScHandle.
  EXPECT_EQ(f.api.open_handles(), 0);
}

// The description rows expect kSetDescription in the last entry, since Create or ChangeConfig
// succeeded and was logged before it. Exists has no call stage, so it has no Call row.
const FailureCase kFailureCases[] = {
    {"CreateScm", &ServiceInstaller::Create, ScmOperation::kCreate, FakeServiceApi::kOpenManager,
     OperationOutcome::kScmOpenFailed},
    {"CreateCall", &ServiceInstaller::Create, ScmOperation::kCreate, FakeServiceApi::kCreate,
     OperationOutcome::kCallFailed},
    {"CreateDescription", &ServiceInstaller::Create, ScmOperation::kSetDescription,
     FakeServiceApi::kSetDescription, OperationOutcome::kCallFailed},
    {"DescriptionScm", &ServiceInstaller::SetDescription, ScmOperation::kSetDescription,
     FakeServiceApi::kOpenManager, OperationOutcome::kScmOpenFailed},
    {"DescriptionService", &ServiceInstaller::SetDescription, ScmOperation::kSetDescription,
     FakeServiceApi::kOpenService, OperationOutcome::kServiceOpenFailed},
    {"ReconfigureScm", &ServiceInstaller::Reconfigure, ScmOperation::kReconfigure,
     FakeServiceApi::kOpenManager, OperationOutcome::kScmOpenFailed},
    {"ReconfigureService", &ServiceInstaller::Reconfigure, ScmOperation::kReconfigure,
     FakeServiceApi::kOpenService, OperationOutcome::kServiceOpenFailed},
    {"ReconfigureCall", &ServiceInstaller::Reconfigure, ScmOperation::kReconfigure,
     FakeServiceApi::kChangeConfig, OperationOutcome::kCallFailed},
    {"ReconfigureDescription", &ServiceInstaller::Reconfigure, ScmOperation::kSetDescription,
     FakeServiceApi::kSetDescription, OperationOutcome::kCallFailed},
    {"StartScm", &ServiceInstaller::Start, ScmOperation::kStart, FakeServiceApi::kOpenManager,
     OperationOutcome::kScmOpenFailed},
    {"StartService", &ServiceInstaller::Start, ScmOperation::kStart, FakeServiceApi::kOpenService,
     OperationOutcome::kServiceOpenFailed},
    {"StartCall", &ServiceInstaller::Start, ScmOperation::kStart, FakeServiceApi::kStart,
     OperationOutcome::kCallFailed},
    {"StopScm", &ServiceInstaller::Stop, ScmOperation::kStop, FakeServiceApi::kOpenManager,
     OperationOutcome::kScmOpenFailed},
    {"StopService", &ServiceInstaller::Stop, ScmOperation::kStop, FakeServiceApi::kOpenService,
     OperationOutcome::kServiceOpenFailed},
    {"StopCall", &ServiceInstaller::Stop, ScmOperation::kStop, FakeServiceApi::kControl,
     OperationOutcome::kCallFailed},
    {"DeleteScm", &ServiceInstaller::Delete, ScmOperation::kDelete, FakeServiceApi::kOpenManager,
     OperationOutcome::kScmOpenFailed},
    {"DeleteService", &ServiceInstaller::Delete, ScmOperation::kDelete,
     FakeServiceApi::kOpenService, OperationOutcome::kServiceOpenFailed},
    {"DeleteCall", &ServiceInstaller::Delete, ScmOperation::kDelete, FakeServiceApi::kDelete,
     OperationOutcome::kCallFailed},
    {"ExistsScm", &ServiceInstaller::Exists, ScmOperation::kExists, FakeServiceApi::kOpenManager,
     OperationOutcome::kScmOpenFailed},
    {"ExistsService", &ServiceInstaller::Exists, ScmOperation::kExists,
     FakeServiceApi::kOpenService, OperationOutcome::kServiceOpenFailed},
};
// The name lambda makes each case's name the suffix of the generated test name. Gtest accepts only
// letters, digits and underscores there, which every name here uses.
INSTANTIATE_TEST_SUITE_P(AllStages, OperationFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// The feedback identity is created auto-start and the update identity demand-start. The path holds
// a space, so it is wrapped in quotes.
TEST(ServiceInstaller, CreateRegistersQuotedPathStartTypeAndDescription) {
  Fixture f;
  ASSERT_TRUE(f.feedback.Create());
  ASSERT_EQ(f.api.creates.size(), 1u);
  const CreateServiceRequest& r = f.api.creates[0];
  EXPECT_EQ(r.service_name, L"VelmontBrivoPlayerFeedbackSvc");
  EXPECT_EQ(r.display_name, L"Velmont Brivo Player Feedback Service");
  EXPECT_EQ(r.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(r.binary_path, L"\"C:\\Program Files\\Brivo\\fb.exe\"");
  // Create asks the manager for only the create-service right, not all access.
  EXPECT_EQ(f.api.manager_access[0], static_cast<DWORD>(SC_MANAGER_CREATE_SERVICE));
  // The text returned here is the fake's default string resource.
  EXPECT_EQ(f.api.descriptions, std::vector<std::wstring>{L"Test description"});
  EXPECT_EQ(f.log.ops, (std::vector<Op>{{ScmOperation::kCreate, OperationOutcome::kSucceeded, 0},
                                        {ScmOperation::kSetDescription,
                                         OperationOutcome::kSucceeded, 0}}));
  EXPECT_EQ(f.api.open_handles(), 0);

  // Clearing the list makes index 0 the update installer's request.
  f.api.creates.clear();
  ASSERT_TRUE(f.update.Create());
  EXPECT_EQ(f.api.creates[0].start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
}

TEST(ServiceInstaller, MissingDescriptionStringBecomesMissingLocalization) {
  Fixture f;
  // With no string resource, the fake's LoadString returns empty, and the installer must then
  // substitute its fixed text.
  f.api.string_resource.clear();
  ASSERT_TRUE(f.feedback.SetDescription());
  EXPECT_EQ(f.api.descriptions, std::vector<std::wstring>{L"MISSING LOCALIZATION"});
}

TEST(ServiceInstaller, ReconfigureSendsQuotedPathThenDescription) {
  Fixture f;
  ASSERT_TRUE(f.update.Reconfigure());
  EXPECT_EQ(f.api.config_paths, std::vector<std::wstring>{L"\"C:\\Program Files\\Brivo\\up.exe\""});
  EXPECT_EQ(f.api.descriptions.size(), 1u);
  // There are two service opens, both with only the change-config right: one for ChangeConfig and
  // one for SetDescription.
  EXPECT_EQ(f.api.service_access,
            (std::vector<DWORD>{SERVICE_CHANGE_CONFIG, SERVICE_CHANGE_CONFIG}));
}

TEST(ServiceInstaller, ReconfigureFailureSkipsDescription) {
  Fixture f;
  f.api.Fail(FakeServiceApi::kChangeConfig, 1);
  EXPECT_FALSE(f.update.Reconfigure());
  EXPECT_TRUE(f.api.descriptions.empty());
}

TEST(ServiceInstaller, StopOfAStoppedServiceDependsOnTheProgramsRule) {
  struct Row {
    bool feedback;
    DWORD state_after_failure;
    bool result;
  };
  // Only the feedback identity accepts a refused stop, and only when the fake reports
  // SERVICE_STOPPED. SERVICE_STOP_PENDING still counts as failure, and the update identity fails
  // every refused stop.
  const Row rows[] = {{true, SERVICE_STOPPED, true},
                      {true, SERVICE_RUNNING, false},
                      {true, SERVICE_STOP_PENDING, false},
                      {false, SERVICE_STOPPED, false},
                      {false, SERVICE_RUNNING, false}};
  for (const Row& row : rows) {
    Fixture f;
    // The fake refuses the control with ERROR_SERVICE_NOT_ACTIVE and fills in the status with the
    // row's state.
    f.api.Fail(FakeServiceApi::kControl, ERROR_SERVICE_NOT_ACTIVE);
    f.api.control_failure_state = row.state_after_failure;
    ServiceInstaller& installer = row.feedback ? f.feedback : f.update;
    EXPECT_EQ(installer.Stop(), row.result) << row.feedback << " " << row.state_after_failure;
    // Stop sends exactly one control and never retries, whatever the outcome.
    EXPECT_EQ(f.api.controls_sent, std::vector<DWORD>{SERVICE_CONTROL_STOP});
    EXPECT_EQ(f.api.open_handles(), 0);
  }
}

TEST(ServiceInstaller, OperationsUseTheirAccessRights) {
  Fixture f;
  EXPECT_TRUE(f.update.Start());
  EXPECT_TRUE(f.update.Stop());
  EXPECT_TRUE(f.update.Delete());
  EXPECT_TRUE(f.update.Exists());
  // Every manager and service open is recorded, so each loop checks the access rights of all four
  // operations.
  for (DWORD access : f.api.manager_access) EXPECT_EQ(access, static_cast<DWORD>(SC_MANAGER_ALL_ACCESS));
  for (DWORD access : f.api.service_access) EXPECT_EQ(access, static_cast<DWORD>(SERVICE_ALL_ACCESS));
  EXPECT_EQ(f.api.starts, 1);
  EXPECT_EQ(f.api.deletes, 1);
  EXPECT_EQ(f.api.open_handles(), 0);
}

// The uninstall's wait: polls until the manager reports stopped, bounded; a service that
// cannot be opened is gone, a status that cannot be read is not taken as stopped. A service
// seen starting or running has not taken a stop (one sent while it starts is refused), so the
// stop goes again at each such poll, within the same bound.
TEST(ServiceInstaller, WaitUntilStoppedPollsTheStatusWithinItsBound) {
  constexpr DWORD kStarting = SERVICE_START_PENDING, kRunning = SERVICE_RUNNING,
                  kPending = SERVICE_STOP_PENDING, kStopped = SERVICE_STOPPED;
  constexpr DWORD kStop = SERVICE_CONTROL_STOP;
  constexpr std::uint32_t kPoll = ServiceInstaller::kStopPollMs;
  const Op kStopLogged{ScmOperation::kStop, OperationOutcome::kSucceeded, 0};
  struct Row {
    const char* name;
    std::vector<DWORD> states;
    std::uint32_t timeout_ms;
    // Because the wait never calls the dispatcher, kDispatcher serves as the marker for no
    // failure.
    FakeServiceApi::Call failing;  // kDispatcher: none of the wait's calls fails
    // The number of stop controls the fake refuses before it accepts one.
    int controls_refused;
    bool result;
    std::vector<std::uint32_t> waits;
    std::vector<DWORD> controls;
    std::vector<Op> logged;
  };
  // Trace of "starting: refused, then told": the first two polls see starting, so the stop is sent
  // and refused each time. The third sees running, so the stop is accepted and logged. The fourth
  // sees stop-pending, and the fifth sees stopped. That makes four sleeps, three controls and one
  // log entry.
  const Row rows[] = {
      {"already stopped", {kStopped}, 30000, FakeServiceApi::kDispatcher, 0, true, {}, {}, {}},
      {"stops after two polls",
       {kPending, kPending, kStopped},
       30000,
       FakeServiceApi::kDispatcher,
       0,
       true,
       {kPoll, kPoll},
       {},
       {}},
      {"never stops",
       {kPending},
       3 * kPoll,
       FakeServiceApi::kDispatcher,
       0,
       false,
       {kPoll, kPoll, kPoll},
       {},
       {}},
      {"still running: told again",
       {kRunning, kPending, kStopped},
       30000,
       FakeServiceApi::kDispatcher,
       0,
       true,
       {kPoll, kPoll},
       {kStop},
       {kStopLogged}},
      {"starting: refused, then told",
       {kStarting, kStarting, kRunning, kPending, kStopped},
       30000,
       FakeServiceApi::kDispatcher,
       2,
       true,
       {kPoll, kPoll, kPoll, kPoll},
       {kStop, kStop, kStop},
       {kStopLogged}},
      {"starts for ever: one stop per poll, bounded",
       {kStarting},
       3 * kPoll,
       FakeServiceApi::kDispatcher,
       1000,
       false,
       {kPoll, kPoll, kPoll},
       {kStop, kStop, kStop},
       {}},
      {"service gone", {kRunning}, 30000, FakeServiceApi::kOpenService, 0, true, {}, {}, {}},
      {"no manager", {kStopped}, 30000, FakeServiceApi::kOpenManager, 0, false, {}, {}, {}},
      {"status unreadable", {kStopped}, 30000, FakeServiceApi::kQueryStatus, 0, false, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    brivo::testing::FakeSleeper sleeper;
    // The fake hands out these states in order and then repeats the last one. That is how "never
    // stops" sees stop-pending on all four of its polls.
    f.api.queried_states = row.states;
    f.api.controls_refused = row.controls_refused;
    if (row.failing != FakeServiceApi::kDispatcher) f.api.Fail(row.failing, 5);
    // Trace of "starts for ever" with a timeout of 750: stops are sent at 0, 250 and 500, and each
    // is refused. At 750 the bound is reached before the fourth stop, so there are three controls,
    // three sleeps and nothing logged.
    EXPECT_EQ(f.update.WaitUntilStopped(row.timeout_ms, sleeper), row.result);
    EXPECT_EQ(sleeper.waits, row.waits);
    EXPECT_EQ(f.api.controls_sent, row.controls);
    EXPECT_EQ(f.api.open_handles(), 0);
    EXPECT_EQ(f.log.ops, row.logged);
    // When the manager cannot be opened, the service is never opened, so there is no service
    // access to check.
    if (row.failing != FakeServiceApi::kOpenManager) {
      EXPECT_EQ(f.api.service_access, std::vector<DWORD>{SERVICE_QUERY_STATUS | SERVICE_STOP});
    }
  }
}

}  // namespace
}  // namespace brivo::host
