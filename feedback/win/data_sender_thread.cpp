/*
 * Runs the feedback sender cycle on a service thread, binding the platform-free BPFSDataSender to
 * the service's folders, analytics endpoint, settings and service manager. DataSenderThread keeps
 * one static LifecycleEnvironment and SenderEnvironment and passes the stop event to
 * RunDataSender, which builds a StopAwareSenderClock over it. That clock's Stopped check is shared
 * by the poster factory, through UnlessStopped, and by the hooks. SenderHooksFor turns each
 * environment method into a hook that calls it through a pointer.
 */
#include "feedback/win/data_sender_thread.h"

#include <algorithm>

#include "feedback/core/deployment.h"
#include "feedback/win/analytics_poster.h"
#include "feedback/win/analytics_settings.h"
#include "feedback/win/os_facts_win.h"
#include "feedback/win/sender_files_win.h"
#include "feedback/win/service_folders.h"
#include "feedback/win/threshold_fetch.h"
#include "shared/service_host/win/service_installer.h"

namespace brivo::feedback {

namespace {
constexpr const char* kFeedbackDataFolder = "FeedbackData";
constexpr const char* kIntermediateFolder = "FeedbackData\\Intermediate";
}  // namespace

void StopAwareSenderClock::Sleep(std::chrono::milliseconds duration) {
  // In pieces below INFINITE, however long the wait.
  constexpr std::chrono::milliseconds::rep kLongest = 0x7FFFFFFF;
  // A negative duration counts as zero, which still makes one zero-timeout check of the event. A
  // 24*60-hour sleep, 5,184,000,000 ms, runs as waits of 2,147,483,647, 2,147,483,647 and
  // 889,032,706 ms.
  for (auto left = std::max<std::chrono::milliseconds::rep>(duration.count(), 0);;) {
    const auto piece = std::min(left, kLongest);
    // Any result but a timeout ends the sleep, a failed or abandoned wait included, so a bad
    // handle cannot hold the thread.
    if (WaitForSingleObject(stop_event_, static_cast<DWORD>(piece)) != WAIT_TIMEOUT) return;
    left -= piece;
    if (left <= 0) return;
  }
}

bool StopAwareSenderClock::Stopped() const {
  return WaitForSingleObject(stop_event_, 0) != WAIT_TIMEOUT;
}

SenderFileSystem& SenderEnvironment::Files() { return ServiceSenderFiles(); }
MachineNames SenderEnvironment::Machine() { return {OsVersionName(), OsArchitectureName()}; }
AnalyticsPosterFactory SenderEnvironment::Posters() {
  return HttpsAnalyticsPosters(AnalyticsHost(), AnalyticsPath());
}
std::string SenderEnvironment::FeedbackFolder() { return UserPlayerFolder(kFeedbackDataFolder); }
// Without a profile the folder is empty, and returning no dumps keeps a relative path from being
// listed.
std::vector<std::string> SenderEnvironment::PendingDumps() {
  const std::string intermediate = UserPlayerFolder(kIntermediateFolder);
  if (intermediate.empty()) return {};
  return ListPendingDumps(intermediate);
}
std::vector<std::string> SenderEnvironment::AggregateFiles() { return ListAggregateFiles(); }
void SenderEnvironment::Housekeep() { HousekeepFeedbackData(); }
std::int32_t SenderEnvironment::FetchThreshold() { return FetchProcessThreshold(); }
std::int32_t SenderEnvironment::ThrottleValue() { return ReadAnalyticsThrottleValue(); }
bool SenderEnvironment::DisableAnalytics() { return ReadDisableAnalytics(); }
bool SenderEnvironment::UserChoice() { return ReadAnalyticsUserChoice(); }
void SenderEnvironment::RemoveFeedbackData() { lifecycle_.RemoveFeedbackData(); }
// False when no installer is registered as current for the process, otherwise whatever its Stop
// reports.
bool SenderEnvironment::StopService() {
  host::ServiceInstaller* service = host::ServiceInstaller::Current();
  return service != nullptr && service->Stop();
}

// The stop check runs on every request for a poster, not once at wiring; an empty stopped function
// never blocks one.
AnalyticsPosterFactory UnlessStopped(AnalyticsPosterFactory posters,
                                     std::function<bool()> stopped) {
  return [posters = std::move(posters),
          stopped = std::move(stopped)]() -> std::unique_ptr<AnalyticsPoster> {
    if (stopped && stopped()) return nullptr;
    return posters();
  };
}

SenderHooks SenderHooksFor(SenderEnvironment& environment, std::function<bool()> stopped) {
  // Each hook calls through this pointer, so the environment has to outlive the returned hooks and
  // the sender using them.
  SenderEnvironment* e = &environment;
  SenderHooks hooks;
  hooks.housekeep = [e] { e->Housekeep(); };
  hooks.feedback_folder = [e] { return e->FeedbackFolder(); };
  hooks.list_pending_dumps = [e] { return e->PendingDumps(); };
  hooks.list_aggregate_files = [e] { return e->AggregateFiles(); };
  hooks.fetch_threshold = [e] { return e->FetchThreshold(); };
  hooks.throttle_value = [e] { return e->ThrottleValue(); };
  hooks.disable_analytics = [e] { return e->DisableAnalytics(); };
  hooks.user_choice = [e] { return e->UserChoice(); };
  hooks.remove_feedback_data = [e] { e->RemoveFeedbackData(); };
  // The hook drops StopService's success flag.
  hooks.stop_service = [e] { e->StopService(); };
  hooks.stop_requested = std::move(stopped);
  return hooks;
}

void RunDataSender(HANDLE stop_event, SenderEnvironment& environment) {
  StopAwareSenderClock clock(stop_event);
  RandomVisitorIds ids;
  // Shared by the poster factory and the hooks; it refers to the clock on this stack frame, which
  // lives until Run returns.
  std::function<bool()> stopped = [&clock] { return clock.Stopped(); };
  BPFSDataSender sender(environment.Files(), clock, ids,
                        UnlessStopped(environment.Posters(), stopped), environment.Machine(),
                        SenderHooksFor(environment, stopped));
  sender.Run();
}

void DataSenderThread(void* stop_event) {
  // Built on the first call and kept for the life of the process, so the pointer captured by the
  // hooks stays valid.
  static LifecycleEnvironment lifecycle;
  static SenderEnvironment environment(lifecycle);
  RunDataSender(static_cast<HANDLE>(stop_event), environment);
}

}  // namespace brivo::feedback
