#pragma once
// A worker environment for tests: settings, threshold and folders as a test sets them; threads
// really start, through the common start routine, with entries that only record they ran.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "feedback/win/feedback_worker.h"

namespace brivo::feedback::testing {

class FakeWorkerEnvironment : public WorkerEnvironment {
 public:
  FakeWorkerEnvironment();
  ~FakeWorkerEnvironment() override;

  bool DisableAnalytics() override { return disable; }
  bool AnalyticsUserChoice() override { return consent; }
  std::int32_t AnalyticsThrottleValue() override { return throttle; }
  std::int32_t PeekThreshold() override { return threshold.load(); }
  std::int32_t ReadThreshold() override { return threshold.load(); }
  bool CreateFeedbackFolders() override {
    ++folder_calls;
    return folders;
  }
  ThreadEntry ThresholdGetterEntry() override;
  ThreadEntry ReceiverEntry() override;
  ThreadEntry SenderEntry() override;
  void StartThread(ThreadRecord& record) override;

  // Waits (bounded) until every started thread has run its entry.
  bool AllEntriesRan(DWORD timeout_ms = 10000);
  std::vector<std::string> started_names();
  std::vector<std::string> ran_entries();

  bool disable = false;
  bool consent = true;
  HANDLE stop_event = nullptr;  // the one the sender's entry expects as its argument
  std::int32_t throttle = 1;
  std::atomic<std::int32_t> threshold{-1};
  // Stored by the threshold getter's entry when it runs; -1 keeps the worker waiting.
  std::atomic<std::int32_t> fetched{-1};
  bool folders = true;
  int folder_calls = 0;
  HANDLE getter_started = nullptr;  // signalled when the getter's entry runs

 private:
  std::mutex mutex_;
  std::vector<std::string> started_;
  std::vector<std::string> ran_;
  std::vector<HANDLE> handles_;
};

}  // namespace brivo::feedback::testing
