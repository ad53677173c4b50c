#include "feedback/win/feedback_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "feedback/testing/worker_test_support.h"
#include "shared/win32/unique_handle.h"

namespace brivo::feedback {
namespace {

using brivo::win::UniqueHandle;
using testing::FakeWorkerEnvironment;
using Names = std::vector<std::string>;

UniqueHandle StopEvent(bool signalled) {
  return UniqueHandle(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

// Every gate, in order; the first that holds ends the run. A stop event set beforehand lets a
// run that gets through every gate return at once.
TEST(FeedbackWorker, GatesInOrder) {
  struct Row {
    const char* what;
    bool disable, consent;
    std::int32_t fetched, throttle;
    bool folders;
    WorkerOutcome outcome;
    Names started;
  };
  const Names kGetter{"ThresholdValueGetterThread"};
  const Names kAll{"ThresholdValueGetterThread", "DataReceiverThread", "DataSenderThread"};
  const Row rows[] = {
      {"disabled wins over consent", true, true, 500, 1, true, WorkerOutcome::kDisabled, {}},
      {"no consent", false, false, 500, 1, true, WorkerOutcome::kNoConsent, {}},
      {"negative threshold", false, true, -5, 1, true, WorkerOutcome::kNoThreshold, kGetter},
      {"zero throttle", false, true, 500, 0, true, WorkerOutcome::kNoThrottle, kGetter},
      {"negative throttle", false, true, 500, -1, true, WorkerOutcome::kNoThrottle, kGetter},
      {"throttle above", false, true, 499, 500, true, WorkerOutcome::kNotSampled, kGetter},
      {"zero threshold", false, true, 0, 1, true, WorkerOutcome::kNotSampled, kGetter},
      {"no folders", false, true, 500, 500, false, WorkerOutcome::kNoFolders, kGetter},
      {"equal takes part", false, true, 500, 500, true, WorkerOutcome::kStopped, kAll},
      {"below takes part", false, true, 10000, 1, true, WorkerOutcome::kStopped, kAll},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeWorkerEnvironment environment;
    environment.disable = row.disable;
    environment.consent = row.consent;
    environment.fetched = row.fetched;
    environment.throttle = row.throttle;
    environment.folders = row.folders;
    // Stopped beforehand only where the run gets to its final wait; elsewhere a stop would
    // hide a gate that did not hold.
    UniqueHandle stop = StopEvent(row.outcome == WorkerOutcome::kStopped);
    // The threshold arrives before the worker looks, so no poll wait is needed.
    environment.threshold = row.fetched;
    FeedbackWorker worker(environment, stop.get());
    EXPECT_EQ(worker.Run(), row.outcome);
    EXPECT_EQ(environment.started_names(), row.started);
    const bool folders_asked =
        row.outcome == WorkerOutcome::kStopped || row.outcome == WorkerOutcome::kNoFolders;
    EXPECT_EQ(environment.folder_calls, folders_asked ? 1 : 0);
  }
}

// The worker waits (polling, every wait ended early by a stop) until the fetch has stored a
// value; it does not sample before that.
TEST(FeedbackWorker, WaitsForTheThresholdThenTakesPart) {
  FakeWorkerEnvironment environment;
  environment.throttle = 42;
  environment.fetched = 42;
  UniqueHandle stop = StopEvent(false);
  environment.stop_event = stop.get();
  FeedbackWorker worker(environment, stop.get());
  WorkerOutcome outcome{};
  std::thread run([&] { outcome = worker.Run(); });
  // The getter's entry stores the value; the worker sees it within one poll and starts the
  // other two threads.
  ASSERT_EQ(WaitForSingleObject(environment.getter_started, 20000), WAIT_OBJECT_0);
  for (int i = 0; i < 200 && environment.ran_entries().size() < 3; ++i) Sleep(50);
  SetEvent(stop.get());
  run.join();
  EXPECT_EQ(outcome, WorkerOutcome::kStopped);
  ASSERT_TRUE(environment.AllEntriesRan());
  Names ran = environment.ran_entries();
  std::sort(ran.begin() + 1, ran.end());
  EXPECT_EQ(ran, (Names{"threshold", "receiver", "sender"}));

  // Records: entry, argument (null but the sender's stop event), id and handle from
  // CreateThread, the constant name.
  ASSERT_NE(worker.receiver(), nullptr);
  ASSERT_NE(worker.sender(), nullptr);
  for (const ThreadRecord* record :
       {worker.threshold_getter(), worker.receiver(), worker.sender()}) {
    EXPECT_NE(record->entry, nullptr);
    EXPECT_EQ(record->argument, record == worker.sender() ? stop.get() : nullptr);
    EXPECT_NE(record->thread_id, 0u);
    EXPECT_NE(record->handle, nullptr);
  }
  EXPECT_STREQ(worker.threshold_getter()->name, "ThresholdValueGetterThread");
  EXPECT_STREQ(worker.receiver()->name, "DataReceiverThread");
  EXPECT_STREQ(worker.sender()->name, "DataSenderThread");
}

// A stop while no threshold has come: the wait ends at the stop, not at the end of the poll,
// and the run ends at the threshold gate.
TEST(FeedbackWorker, AStopWhileTheThresholdIsMissingEndsTheRunWithinThreeSeconds) {
  FakeWorkerEnvironment environment;
  environment.fetched = -1;  // the fetch never succeeds
  UniqueHandle stop = StopEvent(false);
  FeedbackWorker worker(environment, stop.get());
  WorkerOutcome outcome{};
  ULONGLONG stopped_at = 0, returned_at = 0;
  std::thread run([&] {
    outcome = worker.Run();
    returned_at = GetTickCount64();
  });
  ASSERT_EQ(WaitForSingleObject(environment.getter_started, 20000), WAIT_OBJECT_0);
  stopped_at = GetTickCount64();
  SetEvent(stop.get());
  run.join();
  EXPECT_EQ(outcome, WorkerOutcome::kNoThreshold);
  EXPECT_LT(returned_at - stopped_at, FeedbackWorker::kThresholdPollMs);
  EXPECT_EQ(environment.started_names(), Names{"ThresholdValueGetterThread"});
  EXPECT_EQ(environment.folder_calls, 0);
}

// The wait cannot be made (no valid event): the loop must not spin; the run ends.
TEST(FeedbackWorker, AFailingWaitEndsTheThresholdWait) {
  FakeWorkerEnvironment environment;
  FeedbackWorker worker(environment, nullptr);
  EXPECT_EQ(worker.Run(), WorkerOutcome::kNoThreshold);
}

// A thread that cannot be created is not detected: the record keeps a null handle and the
// worker goes on to wait for the stop.
class NoThreads : public FakeWorkerEnvironment {
 public:
  void StartThread(ThreadRecord&) override {}
};

TEST(FeedbackWorker, AThreadThatCannotBeCreatedIsNotDetected) {
  NoThreads environment;
  environment.threshold = 7;
  environment.throttle = 7;
  UniqueHandle stop = StopEvent(true);
  FeedbackWorker worker(environment, stop.get());
  EXPECT_EQ(worker.Run(), WorkerOutcome::kStopped);
  EXPECT_EQ(worker.receiver()->handle, nullptr);
  EXPECT_EQ(worker.sender()->handle, nullptr);
}

TEST(CommonThreadStart, RunsTheEntryWithTheRecordsArgumentAndReturnsZero) {
  static int seen = 0;
  int value = 5;
  ThreadRecord record;
  record.entry = [](void* argument) { seen = *static_cast<int*>(argument); };
  record.argument = &value;
  EXPECT_EQ(CommonThreadStart(&record), 0u);
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace brivo::feedback
