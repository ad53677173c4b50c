#include "feedback/core/feedback_procedures.h"

namespace brivo::feedback {

namespace {
constexpr std::int32_t kNoThresholdYet = -1;

WorkerOutcome OutcomeOf(CollectionVerdict verdict) {
  switch (verdict) {
    case CollectionVerdict::kDisabled: return WorkerOutcome::kDisabled;
    case CollectionVerdict::kNoConsent: return WorkerOutcome::kNoConsent;
    case CollectionVerdict::kNegativeThreshold: return WorkerOutcome::kNegativeThreshold;
    case CollectionVerdict::kNoThrottle: return WorkerOutcome::kNoThrottle;
    case CollectionVerdict::kNotSampled: return WorkerOutcome::kNotSampled;
    case CollectionVerdict::kCollect: break;
  }
  return WorkerOutcome::kStopped;
}

// The run without the removal of the data of an installation that does not take part.
WorkerOutcome Decide(WorkerPorts& p, bool& stop_ended_wait) {
  // Disabled or without consent, no threshold is fetched at all.
  const CollectionVerdict early = JudgeCollection(p.settings.Read(), INT32_MAX);
  if (early == CollectionVerdict::kDisabled || early == CollectionVerdict::kNoConsent) {
    return OutcomeOf(early);
  }
  p.threads.Start(WorkerThread::kThresholdGetter);
  // A stale read only costs one more wait; the stop (or a wait that cannot be made) ends it.
  while (p.threshold.Peek() == kNoThresholdYet) {
    if (p.stop.WaitFor(kThresholdPoll)) {
      stop_ended_wait = p.threshold.Peek() == kNoThresholdYet;
      break;
    }
  }
  const std::int32_t threshold = p.threshold.Read();
  // Read again: the settings may have changed during the wait.
  const CollectionVerdict verdict = JudgeCollection(p.settings.Read(), threshold);
  if (verdict != CollectionVerdict::kCollect) return OutcomeOf(verdict);
  if (!p.data.CreateFeedbackFolders()) return WorkerOutcome::kNoFolders;
  p.threads.Start(WorkerThread::kReceiver);
  p.threads.Start(WorkerThread::kSender);
  while (!p.stop.WaitFor(std::chrono::hours{24})) {
  }
  return WorkerOutcome::kStopped;
}
}  // namespace

const char* WorkerThreadName(WorkerThread thread) {
  switch (thread) {
    case WorkerThread::kThresholdGetter: return "ThresholdValueGetterThread";
    case WorkerThread::kReceiver: return "DataReceiverThread";
    case WorkerThread::kSender: return "DataSenderThread";
  }
  return "";
}

bool InstallFeedbackService(ServiceControl& service, UserFeedbackData& data,
                            AnalyticsSettings& settings) {
  // Exists() fails as well when the manager cannot be opened: then creating is tried.
  if (service.Exists()) {
    const bool stopped = service.Stop();
    data.RemoveFeedbackData();
    const bool reconfigured = service.Reconfigure();
    if (!reconfigured || !stopped) return false;
  } else if (!service.Create()) {
    return false;
  }
  // Both are written even when the first fails.
  const bool opted_in = settings.Write(AnalyticsWrite::kOptIn);
  const bool throttled = settings.Write(AnalyticsWrite::kNewThrottle);
  return opted_in && throttled;
}

bool UninstallFeedbackService(ServiceControl& service, UserFeedbackData& data,
                              AnalyticsSettings& settings) {
  if (!service.Exists()) return true;
  service.Stop();
  const bool deleted = service.Delete();
  settings.Write(AnalyticsWrite::kOptOut);
  settings.Write(AnalyticsWrite::kZeroThrottle);
  settings.Write(AnalyticsWrite::kEnable);
  data.RemoveFeedbackData();
  return deleted;
}

WorkerOutcome RunFeedbackWorker(WorkerPorts ports) {
  bool stop_ended_wait = false;
  const WorkerOutcome outcome = Decide(ports, stop_ended_wait);
  const bool opted_out = outcome != WorkerOutcome::kStopped &&
                         outcome != WorkerOutcome::kNoFolders && !stop_ended_wait;
  if (opted_out) ports.data.RemoveFeedbackData();
  return outcome;
}

void RunFeedbackWork(WorkerPorts ports) {
  // Waiting on the stop rather than sleeping: a stop before anybody logged on is honoured at
  // once, and the service never stays stop-pending.
  while (ports.data.Profile().empty()) {
    if (ports.stop.WaitFor(kUserPoll)) return;
  }
  RunFeedbackWorker(ports);
  ports.data.RemovePortFile();
}

}  // namespace brivo::feedback
