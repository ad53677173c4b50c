#pragma once
// The feedback service's procedures for the service host: install, uninstall and the run work.
#include <windows.h>

#include <string>

#include "feedback/win/analytics_settings.h"
#include "feedback/win/feedback_worker.h"
#include "shared/service_host/win/service_installer.h"

namespace brivo::feedback {

// The user's data and the settings the procedures touch, so a test can record them.
class LifecycleEnvironment {
 public:
  virtual ~LifecycleEnvironment() = default;
  virtual std::string InteractiveUserProfile();
  // The user's FeedbackData tree and the port file.
  virtual void RemoveFeedbackData();
  virtual void RemovePortFile();
  virtual bool WriteAnalytics(AnalyticsWrite write);
};

// Stops an installed service (removing the user's feedback data) and brings its registration up
// to date, or creates it; then writes the settings of an opted-in installation with a fresh
// throttle value. True when the service is registered and both settings were saved.
bool InstallFeedbackService(host::ServiceInstaller& service, LifecycleEnvironment& environment);

// Stops and deletes an installed service, writes the settings of an uninstalled service and
// removes the user's feedback data. A service that is not installed is left alone: true.
bool UninstallFeedbackService(host::ServiceInstaller& service, LifecycleEnvironment& environment);

// The service thread's work: waits for an interactive user (checking every 30 s, and
// returning at once on a stop request), runs the worker, then deletes the port file.
void RunFeedbackWork(HANDLE stop_event, LifecycleEnvironment& environment,
                     WorkerEnvironment& worker_environment);
inline constexpr DWORD kUserPollMs = 30000;

// The worker's environment in the service: tvs.cfg, the process's threshold and folders, and
// the threshold getter, receiver and sender threads.
class ServiceWorkerEnvironment : public WorkerEnvironment {
 public:
  bool DisableAnalytics() override;
  bool AnalyticsUserChoice() override;
  std::int32_t AnalyticsThrottleValue() override;
  std::int32_t PeekThreshold() override;
  std::int32_t ReadThreshold() override;
  bool CreateFeedbackFolders() override;
  ThreadEntry ThresholdGetterEntry() override;
  ThreadEntry ReceiverEntry() override;
  ThreadEntry SenderEntry() override;
};

}  // namespace brivo::feedback
