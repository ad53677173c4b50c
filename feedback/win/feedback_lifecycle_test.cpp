// Install, uninstall and the run work against a scripted service manager and a recording
// environment.
#include "feedback/win/feedback_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "feedback/testing/worker_test_support.h"
#include "shared/service_host/win/testing/fake_service_api.h"
#include "shared/win32/unique_handle.h"

namespace brivo::feedback {
namespace {

using brivo::host::FeedbackServiceIdentity;
using brivo::host::NullStepLog;
using brivo::host::ServiceInstaller;
using brivo::host::testing::FakeServiceApi;
using brivo::win::UniqueHandle;
using Events = std::vector<std::string>;

// Records every data removal and settings write, with what the manager had been asked by then.
class RecordingLifecycle : public LifecycleEnvironment {
 public:
  explicit RecordingLifecycle(FakeServiceApi& api) : api_(api) {}
  std::string InteractiveUserProfile() override {
    ++profile_calls;
    // The first empty_profiles calls return an empty profile and later calls return a path. The
    // counter is atomic because RunFeedbackWork calls this on its own thread while the test polls
    // the count.
    return profile_calls > empty_profiles ? "C:\\users\\u" : "";
  }
  void RemoveFeedbackData() override { Note("remove data"); }
  void RemovePortFile() override { Note("remove port file"); }
  bool WriteAnalytics(AnalyticsWrite write) override {
    static const char* const kNames[] = {"opt in", "opt out", "new throttle", "zero throttle",
                                         "enable"};
    // kNames is indexed by the enum value, so its order assumes AnalyticsWrite lists opt in, opt
    // out, new throttle, zero throttle, enable.
    Note(kNames[static_cast<int>(write)]);
    // The default of -1 matches no write, so every write succeeds unless a test picks one to fail.
    return failing_write != static_cast<int>(write);
  }
  // "<event> after <controls sent>/<reconfigurations>/<creates>/<deletes>"
  void Note(const std::string& what) {
    // For example, "remove data after 1/0/0/0" means one stop control had been sent, with no
    // reconfiguration, create or delete yet.
    events.push_back(what + " after " + std::to_string(api_.controls_sent.size()) + "/" +
                     std::to_string(api_.config_paths.size()) + "/" +
                     std::to_string(api_.creates.size()) + "/" + std::to_string(api_.deletes));
  }

  Events events;
  int failing_write = -1;
  int empty_profiles = 0;
  std::atomic<int> profile_calls{0};

 private:
  FakeServiceApi& api_;
};

struct Fixture {
  FakeServiceApi api;
  NullStepLog log;
  // With no failure scripted, the manager reports the service as present, so install takes the
  // Exists branch.
  ServiceInstaller service{FeedbackServiceIdentity(), L"C:\\svc\\feedback.exe", api, log};
  RecordingLifecycle environment{api};
};

TEST(InstallFeedbackService, OverAnInstalledServiceStopsRemovesDataReconfiguresAndOptsIn) {
  Fixture f;
  EXPECT_TRUE(InstallFeedbackService(f.service, f.environment));
  EXPECT_EQ(f.api.controls_sent, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  // The data is removed after the stop but before the reconfigure (1/0). Both settings are written
  // after the reconfigure (1/1).
  EXPECT_EQ(f.environment.events, (Events{"remove data after 1/0/0/0", "opt in after 1/1/0/0",
                                          "new throttle after 1/1/0/0"}));
  EXPECT_TRUE(f.api.creates.empty());
  EXPECT_EQ(f.api.open_handles(), 0);
}

TEST(InstallFeedbackService, AStoppedServiceCountsAsStopped) {
  Fixture f;
  f.api.Fail(FakeServiceApi::kControl, ERROR_SERVICE_NOT_ACTIVE);  // reports SERVICE_STOPPED
  EXPECT_TRUE(InstallFeedbackService(f.service, f.environment));
  EXPECT_EQ(f.environment.events.size(), 3u);
}

TEST(InstallFeedbackService, AFailedStopOrReconfigureEndsInstallAfterTheDataIsRemoved) {
  for (FakeServiceApi::Call failing : {FakeServiceApi::kControl, FakeServiceApi::kChangeConfig}) {
    Fixture f;
    // Leaves the service running after the failed control, so the stop does not count as done. In
    // both cases only the data removal is recorded and no setting is written.
    f.api.control_failure_state = SERVICE_RUNNING;
    f.api.Fail(failing, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(InstallFeedbackService(f.service, f.environment));
    ASSERT_EQ(f.environment.events.size(), 1u);
    EXPECT_EQ(f.environment.events[0].substr(0, 11), "remove data");
  }
}

// The service is not there when install looks; created, it can be opened (to set its
// description).
class NotYetInstalled : public FakeServiceApi {
 public:
  SC_HANDLE OpenService(SC_HANDLE manager, const std::wstring& name, DWORD access) override {
    // The first open fails, so Exists reports no service. Once a create has happened, opens pass
    // through, which lets the new service be opened.
    if (creates.empty()) {
      service_access.push_back(access);
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return nullptr;
    }
    return FakeServiceApi::OpenService(manager, name, access);
  }
};

TEST(InstallFeedbackService, ANewServiceIsCreatedAndOptedInWithoutTouchingData) {
  NotYetInstalled api;
  NullStepLog log;
  ServiceInstaller service{FeedbackServiceIdentity(), L"C:\\svc\\feedback.exe", api, log};
  RecordingLifecycle environment{api};
  EXPECT_TRUE(InstallFeedbackService(service, environment));
  EXPECT_EQ(api.open_handles(), 0);
  // The settings come after the create (0/0/1/0). No stop is sent and no data is removed.
  EXPECT_EQ(environment.events, (Events{"opt in after 0/0/1/0", "new throttle after 0/0/1/0"}));
  EXPECT_TRUE(api.controls_sent.empty());
}

TEST(InstallFeedbackService, AFailedCreateWritesNothing) {
  Fixture f;
  // With the open failing, Exists is false. The create then fails, so install stops before any
  // write.
  f.api.Fail(FakeServiceApi::kOpenService, ERROR_SERVICE_DOES_NOT_EXIST);
  f.api.Fail(FakeServiceApi::kCreate, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(InstallFeedbackService(f.service, f.environment));
  EXPECT_TRUE(f.environment.events.empty());
}

TEST(InstallFeedbackService, BothSettingsAreWrittenAndBothMustSucceed) {
  for (AnalyticsWrite failing : {AnalyticsWrite::kOptIn, AnalyticsWrite::kNewThrottle}) {
    Fixture f;
    f.environment.failing_write = static_cast<int>(failing);
    EXPECT_FALSE(InstallFeedbackService(f.service, f.environment));
    // Three events, because the data removal and both writes are recorded even when the first
    // write fails.
    EXPECT_EQ(f.environment.events.size(), 3u);
  }
}

TEST(UninstallFeedbackService, StopsDeletesResetsTheSettingsThenRemovesData) {
  Fixture f;
  EXPECT_TRUE(UninstallFeedbackService(f.service, f.environment));
  // All four come after the stop and the delete (1/0/0/1). The data is removed last, after the
  // three settings.
  EXPECT_EQ(f.environment.events,
            (Events{"opt out after 1/0/0/1", "zero throttle after 1/0/0/1", "enable after 1/0/0/1",
                    "remove data after 1/0/0/1"}));
  EXPECT_EQ(f.api.open_handles(), 0);
}

TEST(UninstallFeedbackService, TheDeleteDecidesAndAFailedStopDoesNot) {
  Fixture f;
  f.api.control_failure_state = SERVICE_RUNNING;
  f.api.Fail(FakeServiceApi::kControl, ERROR_ACCESS_DENIED);
  f.environment.failing_write = static_cast<int>(AnalyticsWrite::kOptOut);
  // A failed stop and a failed write still give true, because only the delete decides.
  EXPECT_TRUE(UninstallFeedbackService(f.service, f.environment));
  Fixture g;
  g.api.Fail(FakeServiceApi::kDelete, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(UninstallFeedbackService(g.service, g.environment));
  // Even with the delete failing, all four settings and removal steps still run.
  EXPECT_EQ(g.environment.events.size(), 4u);
}

TEST(UninstallFeedbackService, ANotInstalledServiceChangesNothing) {
  // If either the manager or the service cannot be opened, Exists is false and uninstall does
  // nothing.
  for (FakeServiceApi::Call failing : {FakeServiceApi::kOpenManager, FakeServiceApi::kOpenService}) {
    Fixture f;
    f.api.Fail(failing, ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(UninstallFeedbackService(f.service, f.environment));
    EXPECT_TRUE(f.environment.events.empty());
    EXPECT_EQ(f.api.deletes, 0);
  }
}

TEST(RunFeedbackWork, RunsTheWorkerOnceAUserIsThereThenRemovesThePortFile) {
  FakeServiceApi api;
  RecordingLifecycle environment(api);
  testing::FakeWorkerEnvironment worker;
  worker.consent = false;  // the worker returns at its consent gate
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  RunFeedbackWork(stop.get(), environment, worker);
  // The first profile is non-empty, so it is asked for once. The port file is removed even though
  // the worker returned at once.
  EXPECT_EQ(environment.profile_calls, 1);
  EXPECT_EQ(environment.events, Events{"remove port file after 0/0/0/0"});
}

// Nobody has logged on: a stop is honoured at once, not after the 30 s poll, so the service
// never stays stop-pending; the worker never runs.
TEST(RunFeedbackWork, AStopWhileWaitingForAUserIsHonouredAtOnce) {
  FakeServiceApi api;
  RecordingLifecycle environment(api);
  // Enough empty profiles that only the stop event can end the wait.
  environment.empty_profiles = 1000;
  testing::FakeWorkerEnvironment worker;
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ULONGLONG stopped_at = 0, returned_at = 0;
  std::thread run([&] {
    RunFeedbackWork(stop.get(), environment, worker);
    returned_at = GetTickCount64();
  });
  // Waits up to about 2 s for the first poll, so the stop arrives during the wait and not before
  // it.
  for (int i = 0; i < 400 && environment.profile_calls == 0; ++i) Sleep(5);
  stopped_at = GetTickCount64();
  SetEvent(stop.get());
  run.join();
  // A single poll shows the event ended the wait before a second poll could happen.
  EXPECT_EQ(environment.profile_calls, 1);
  // 3 s is far below kUserPollMs (30,000 ms), so the return came from the event and not from the
  // poll timeout.
  EXPECT_LT(returned_at - stopped_at, 3000u);
  EXPECT_TRUE(environment.events.empty());
  EXPECT_TRUE(worker.started_names().empty());
}

}  // namespace
}  // namespace brivo::feedback
