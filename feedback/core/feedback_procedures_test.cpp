// Install, uninstall, the run work and the worker against recording fakes of every port.
#include "feedback/core/feedback_procedures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "feedback/testing/procedure_fakes.h"
#include "feedback/testing/sender_test_support.h"

namespace brivo::feedback {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

struct Fixture {
  testing::ScratchDir dir;
  testing::CallLog log;
  testing::FakeServiceControl service{log};
  testing::ScratchFeedbackData data{log, dir.path()};
  testing::FakeSettings settings{log};
  testing::FakeThreshold threshold;
  testing::RecordingThreads threads{log};
  testing::FakeStop stop;
  WorkerPorts Ports() { return {settings, threshold, data, threads, stop}; }
};

TEST(InstallFeedbackService, OverAnInstalledServiceStopsRemovesDataReconfiguresAndOptsIn) {
  Fixture f;
  EXPECT_TRUE(InstallFeedbackService(f.service, f.data, f.settings));
  EXPECT_EQ(f.log.calls(),
            (Calls{"stop service", "remove data", "reconfigure", "opt in", "new throttle"}));
}

TEST(InstallFeedbackService, AFailedStopOrReconfigureEndsInstallAfterTheDataIsRemoved) {
  for (int failing = 0; failing < 2; ++failing) {
    Fixture f;
    (failing == 0 ? f.service.stop_ok : f.service.reconfigure_ok) = false;
    EXPECT_FALSE(InstallFeedbackService(f.service, f.data, f.settings));
    EXPECT_EQ(f.log.calls(), (Calls{"stop service", "remove data", "reconfigure"}));
  }
}

TEST(InstallFeedbackService, ANewServiceIsCreatedAndOptedInWithoutTouchingData) {
  Fixture f;
  f.service.exists = false;
  EXPECT_TRUE(InstallFeedbackService(f.service, f.data, f.settings));
  EXPECT_EQ(f.log.calls(), (Calls{"create", "opt in", "new throttle"}));
}

TEST(InstallFeedbackService, AFailedCreateWritesNothing) {
  Fixture f;
  f.service.exists = false;
  f.service.create_ok = false;
  EXPECT_FALSE(InstallFeedbackService(f.service, f.data, f.settings));
  EXPECT_EQ(f.log.calls(), Calls{"create"});
}

TEST(InstallFeedbackService, BothSettingsAreWrittenAndBothMustSucceed) {
  for (AnalyticsWrite failing : {AnalyticsWrite::kOptIn, AnalyticsWrite::kNewThrottle}) {
    Fixture f;
    f.settings.failing_write = static_cast<int>(failing);
    EXPECT_FALSE(InstallFeedbackService(f.service, f.data, f.settings));
    EXPECT_EQ(f.log.Count("opt in") + f.log.Count("new throttle"), 2);
  }
}

TEST(UninstallFeedbackService, StopsDeletesResetsTheSettingsThenRemovesData) {
  Fixture f;
  EXPECT_TRUE(UninstallFeedbackService(f.service, f.data, f.settings));
  EXPECT_EQ(f.log.calls(), (Calls{"stop service", "delete", "opt out", "zero throttle", "enable",
                                  "remove data"}));
}

TEST(UninstallFeedbackService, TheDeleteDecidesAndAFailedStopDoesNot) {
  Fixture f;
  f.service.stop_ok = false;
  f.settings.failing_write = static_cast<int>(AnalyticsWrite::kOptOut);
  EXPECT_TRUE(UninstallFeedbackService(f.service, f.data, f.settings));
  Fixture g;
  g.service.delete_ok = false;
  EXPECT_FALSE(UninstallFeedbackService(g.service, g.data, g.settings));
  EXPECT_EQ(g.log.Count("remove data"), 1);
}

TEST(UninstallFeedbackService, ANotInstalledServiceChangesNothing) {
  Fixture f;
  f.service.exists = false;
  EXPECT_TRUE(UninstallFeedbackService(f.service, f.data, f.settings));
  EXPECT_TRUE(f.log.calls().empty());
}

// Every gate, in order; the first that holds ends the run. An installation that does not take
// part has its feedback data removed as uninstall removes it (consent withdrawn or analytics
// disabled while the service was stopped must not leave reports behind); one that could not
// make its folders keeps what is there.
TEST(FeedbackWorker, GatesInOrder) {
  struct Row {
    const char* what;
    bool disable, consent;
    std::int32_t threshold, throttle;
    bool folders;
    WorkerOutcome outcome;
    Calls calls;
  };
  const std::string kGetter = "start ThresholdValueGetterThread";
  const Calls kAll{kGetter, "create folders", "start DataReceiverThread",
                   "start DataSenderThread"};
  const Row rows[] = {
      {"disabled wins over consent", true, true, 500, 1, true, WorkerOutcome::kDisabled,
       {"remove data"}},
      {"no consent", false, false, 500, 1, true, WorkerOutcome::kNoConsent, {"remove data"}},
      {"negative threshold", false, true, -5, 1, true, WorkerOutcome::kNegativeThreshold,
       {kGetter, "remove data"}},
      {"zero throttle", false, true, 500, 0, true, WorkerOutcome::kNoThrottle,
       {kGetter, "remove data"}},
      {"negative throttle", false, true, 500, -1, true, WorkerOutcome::kNoThrottle,
       {kGetter, "remove data"}},
      {"throttle above", false, true, 499, 500, true, WorkerOutcome::kNotSampled,
       {kGetter, "remove data"}},
      {"zero threshold", false, true, 0, 1, true, WorkerOutcome::kNotSampled,
       {kGetter, "remove data"}},
      {"no folders", false, true, 500, 500, false, WorkerOutcome::kNoFolders,
       {kGetter, "create folders"}},
      {"equal takes part", false, true, 500, 500, true, WorkerOutcome::kStopped, kAll},
      {"below takes part", false, true, 10000, 1, true, WorkerOutcome::kStopped, kAll},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    fs::create_directories(f.data.Intermediate() + "/05-12-2018");
    f.settings.values = {row.disable, row.consent, row.throttle};
    f.data.folders_ok = row.folders;
    // The threshold is there before the worker looks, so no poll wait is needed.
    f.threshold.value = row.threshold;
    // Stopped beforehand only where the run gets to its final wait; elsewhere a stop would
    // hide a gate that did not hold.
    if (row.outcome == WorkerOutcome::kStopped) f.stop.Set();
    EXPECT_EQ(RunFeedbackWorker(f.Ports()), row.outcome);
    EXPECT_EQ(f.log.calls(), row.calls);
    EXPECT_EQ(fs::exists(f.data.Folder()), f.log.Count("remove data") == 0);
  }
}

// The worker waits (polling, every wait ended early by a stop) until the fetch has stored a
// value; it does not sample before that, and it judges by the settings as they are then.
TEST(FeedbackWorker, WaitsForTheThresholdThenJudgesBySettingsReadAfterTheWait) {
  Fixture f;
  f.threshold.value = -1;
  f.settings.values = {false, true, 42};
  WorkerOutcome outcome{};
  std::thread run([&] { outcome = RunFeedbackWorker(f.Ports()); });
  ASSERT_TRUE(f.stop.WaitedTimes(1));
  EXPECT_EQ(f.stop.waits[0], kThresholdPoll);
  f.threshold.value = 42;
  f.stop.TimeOut();
  ASSERT_TRUE(f.stop.WaitedTimes(2));  // the final wait, for the stop
  f.stop.Set();
  run.join();
  EXPECT_EQ(outcome, WorkerOutcome::kStopped);
  EXPECT_EQ(f.log.calls(), (Calls{"start ThresholdValueGetterThread", "create folders",
                                  "start DataReceiverThread", "start DataSenderThread"}));

  // Consent withdrawn while the worker waited: it does not collect.
  Fixture g;
  g.threshold.value = -1;
  std::thread run2([&] { outcome = RunFeedbackWorker(g.Ports()); });
  ASSERT_TRUE(g.stop.WaitedTimes(1));
  g.settings.Set({false, false, 42});
  g.threshold.value = 42;
  g.stop.TimeOut();
  run2.join();
  EXPECT_EQ(outcome, WorkerOutcome::kNoConsent);
  EXPECT_EQ(g.log.Count("start DataReceiverThread"), 0);
}

// A stop while no threshold has come ends the run at the threshold gate, and keeps the data:
// a stop is no opt-out.
TEST(FeedbackWorker, AStopWhileTheThresholdIsMissingEndsTheRunAndKeepsTheData) {
  Fixture f;
  fs::create_directories(f.data.Intermediate());
  f.threshold.value = -1;  // the fetch never succeeds
  WorkerOutcome outcome{};
  std::thread run([&] { outcome = RunFeedbackWorker(f.Ports()); });
  ASSERT_TRUE(f.stop.WaitedTimes(1));
  f.stop.Set();
  run.join();
  EXPECT_EQ(outcome, WorkerOutcome::kNegativeThreshold);
  EXPECT_EQ(f.log.calls(), Calls{"start ThresholdValueGetterThread"});
  EXPECT_TRUE(fs::exists(f.data.Intermediate()));
}

TEST(RunFeedbackWork, RunsTheWorkerOnceAUserIsThereThenRemovesThePortFile) {
  Fixture f;
  f.settings.values.disabled = true;  // the worker returns at its first gate
  RunFeedbackWork(f.Ports());
  EXPECT_EQ(f.data.profile_calls, 1);
  EXPECT_EQ(f.log.calls(), (Calls{"remove data", "remove port file"}));
}

// Nobody has logged on: the work polls every 30 s, and a stop is honoured at once, so the
// service never stays stop-pending; the worker never runs.
TEST(RunFeedbackWork, AStopWhileWaitingForAUserIsHonouredAtOnce) {
  Fixture f;
  f.data.empty_profiles = 1000;
  std::thread run([&] { RunFeedbackWork(f.Ports()); });
  ASSERT_TRUE(f.stop.WaitedTimes(1));
  f.stop.TimeOut();
  ASSERT_TRUE(f.stop.WaitedTimes(2));
  f.stop.Set();
  run.join();
  EXPECT_EQ(f.data.profile_calls, 2);
  EXPECT_EQ(f.stop.waits[0], kUserPoll);
  EXPECT_TRUE(f.log.calls().empty());
}

}  // namespace
}  // namespace brivo::feedback
