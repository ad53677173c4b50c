#include "feedback/win/feedback_worker.h"

namespace brivo::feedback {

namespace {
constexpr std::int32_t kNoThresholdYet = -1;
}  // namespace

DWORD WINAPI CommonThreadStart(void* record) {
  const ThreadRecord& r = *static_cast<const ThreadRecord*>(record);
  r.entry(r.argument);
  return 0;
}

void WorkerEnvironment::StartThread(ThreadRecord& record) {
  record.handle = CreateThread(nullptr, 0, CommonThreadStart, &record, 0, &record.thread_id);
}

ThreadRecord* FeedbackWorker::NewRecord(ThreadEntry entry, const char* name) {
  // Deliberately never freed: the thread may still use it while the process ends.
  auto* record = new ThreadRecord;
  record->entry = entry;
  record->name = name;
  return record;
}

WorkerOutcome FeedbackWorker::Run() {
  if (environment_.DisableAnalytics()) return WorkerOutcome::kDisabled;
  if (!environment_.AnalyticsUserChoice()) return WorkerOutcome::kNoConsent;

  threshold_getter_ = NewRecord(environment_.ThresholdGetterEntry(), "ThresholdValueGetterThread");
  environment_.StartThread(*threshold_getter_);

  // A stale read only costs one more wait. Anything but a timeout (the stop, or a wait that
  // cannot be made) ends the wait, so the loop can never spin.
  while (environment_.PeekThreshold() == kNoThresholdYet) {
    if (WaitForSingleObject(stop_event_, kThresholdPollMs) != WAIT_TIMEOUT) break;
  }
  const std::int32_t threshold = environment_.ReadThreshold();
  const std::int32_t throttle = environment_.AnalyticsThrottleValue();
  if (threshold < 0) return WorkerOutcome::kNoThreshold;
  if (throttle <= 0) return WorkerOutcome::kNoThrottle;
  if (throttle > threshold) return WorkerOutcome::kNotSampled;  // equal values take part
  if (!environment_.CreateFeedbackFolders()) return WorkerOutcome::kNoFolders;

  receiver_ = NewRecord(environment_.ReceiverEntry(), "DataReceiverThread");
  sender_ = NewRecord(environment_.SenderEntry(), "DataSenderThread");
  sender_->argument = stop_event_;
  environment_.StartThread(*receiver_);
  environment_.StartThread(*sender_);

  WaitForSingleObject(stop_event_, INFINITE);
  return WorkerOutcome::kStopped;
}

}  // namespace brivo::feedback
