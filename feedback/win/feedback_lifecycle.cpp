/*
 * Connects the lifecycle procedures to the service manager and the machine. Install and uninstall
 * drive a ServiceInstaller and write the analytics settings through LifecycleEnvironment.
 * RunFeedbackWork waits for a logged-on user, runs a FeedbackWorker, then removes the port file.
 * The two environment classes forward each virtual to the module's free function for the same job.
 */
#include "feedback/win/feedback_lifecycle.h"

#include "feedback/core/threshold.h"
#include "feedback/win/data_sender_thread.h"
#include "feedback/win/interactive_user.h"
#include "feedback/win/service_folders.h"
#include "feedback/win/threshold_fetch.h"

namespace brivo::feedback {

std::string LifecycleEnvironment::InteractiveUserProfile() {
  // The qualified name is needed: an unqualified call would find this member first and call
  // itself.
  return brivo::feedback::InteractiveUserProfile();
}
void LifecycleEnvironment::RemoveFeedbackData() { brivo::feedback::RemoveFeedbackData(); }
void LifecycleEnvironment::RemovePortFile() { brivo::feedback::RemovePortFile(); }
bool LifecycleEnvironment::WriteAnalytics(AnalyticsWrite write) {
  return WriteAnalyticsSetting(write);
}

bool InstallFeedbackService(host::ServiceInstaller& service, LifecycleEnvironment& environment) {
  // Exists() fails as well when the manager cannot be opened: then creating is tried.
  if (service.Exists()) {
    // The stop and the reconfigure are both attempted, and the data is removed between them, even
    // when the stop fails. The install fails only after all three have run.
    const bool stopped = service.Stop();
    environment.RemoveFeedbackData();
    const bool reconfigured = service.Reconfigure();
    if (!reconfigured || !stopped) return false;
  } else if (!service.Create()) {
    return false;
  }
  // Both are written even when the first fails.
  const bool opted_in = environment.WriteAnalytics(AnalyticsWrite::kOptIn);
  const bool throttled = environment.WriteAnalytics(AnalyticsWrite::kNewThrottle);
  return opted_in && throttled;
}

bool UninstallFeedbackService(host::ServiceInstaller& service, LifecycleEnvironment& environment) {
  // A service that is not installed returns true, and nothing is written or removed.
  if (!service.Exists()) return true;
  // The stop's result and the results of the settings writes are ignored. Only Delete decides the
  // return value.
  service.Stop();
  const bool deleted = service.Delete();
  environment.WriteAnalytics(AnalyticsWrite::kOptOut);
  environment.WriteAnalytics(AnalyticsWrite::kZeroThrottle);
  environment.WriteAnalytics(AnalyticsWrite::kEnable);
  environment.RemoveFeedbackData();
  return deleted;
}

void RunFeedbackWork(HANDLE stop_event, LifecycleEnvironment& environment,
                     WorkerEnvironment& worker_environment) {
  // Waiting on the stop event rather than sleeping: a stop before anybody logged on is
  // honoured at once, and the service never stays stop-pending.
  while (environment.InteractiveUserProfile().empty()) {
    // Any result other than a timeout ends the work without running the worker, whether the event
    // was signalled or the wait failed.
    if (WaitForSingleObject(stop_event, kUserPollMs) != WAIT_TIMEOUT) return;
  }
  FeedbackWorker worker(worker_environment, stop_event);
  worker.Run();
  // Runs whichever way Run returned, including an early return at the consent gate.
  environment.RemovePortFile();
}

bool ServiceWorkerEnvironment::DisableAnalytics() { return ReadDisableAnalytics(); }
bool ServiceWorkerEnvironment::AnalyticsUserChoice() { return ReadAnalyticsUserChoice(); }
std::int32_t ServiceWorkerEnvironment::AnalyticsThrottleValue() {
  return ReadAnalyticsThrottleValue();
}
bool ServiceWorkerEnvironment::CreateFeedbackFolders() {
  return brivo::feedback::CreateFeedbackFolders();
}

std::int32_t ServiceWorkerEnvironment::PeekThreshold() { return ProcessThreshold().Peek(); }
std::int32_t ServiceWorkerEnvironment::ReadThreshold() { return ProcessThreshold().Read(); }

ThreadEntry ServiceWorkerEnvironment::ThresholdGetterEntry() {
  // The lambda has no capture, so it carries no state. The getter's return value is dropped.
  return [](void* argument) { ThresholdValueGetterThread(argument); };
}

ThreadEntry ServiceWorkerEnvironment::ReceiverEntry() {
  return [](void*) { RunDataReceiver(); };
}

ThreadEntry ServiceWorkerEnvironment::SenderEntry() { return DataSenderThread; }

}  // namespace brivo::feedback
