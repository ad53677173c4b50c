#pragma once
// The feedback service's procedures: install, uninstall, the run work and the worker that
// decides whether this installation collects and starts the collection threads.
#include <chrono>
#include <cstdint>

#include "feedback/core/analytics_settings.h"
#include "feedback/core/feedback_ports.h"

namespace brivo::feedback {

// Stops an installed service (removing the user's feedback data) and brings its registration up
// to date, or creates it; then writes the settings of an opted-in installation with a fresh
// throttle value. True when the service is registered and both settings were saved.
bool InstallFeedbackService(ServiceControl& service, UserFeedbackData& data,
                            AnalyticsSettings& settings);

// Stops and deletes an installed service, writes the settings of an uninstalled service and
// removes the user's feedback data. A service that is not installed is left alone: true.
bool UninstallFeedbackService(ServiceControl& service, UserFeedbackData& data,
                              AnalyticsSettings& settings);

// How a worker run ended.
enum class WorkerOutcome {
  kDisabled,     // "DisableAnalytics" is true
  kNoConsent,    // "AnalyticsUserChoice" is false
  kNegativeThreshold,  // the threshold is negative (also when a stop ended the wait for it)
  kNoThrottle,   // "AnalyticsThrottleValue" is zero or negative
  kNotSampled,   // the throttle value is above the threshold
  kNoFolders,    // the feedback folders could not be made
  kStopped,      // collected until the stop
};

struct WorkerPorts {
  AnalyticsSettings& settings;
  ThresholdSource& threshold;
  UserFeedbackData& data;
  WorkerThreads& threads;
  StopSignal& stop;
};

// How long one wait for the threshold lasts before the value is looked at again.
inline constexpr std::chrono::milliseconds kThresholdPoll{3000};

// Returns when the service is told to stop, or at once when this installation does not take
// part; then the user's feedback data is removed, as uninstall removes it, unless only the stop
// ended the wait for the threshold: consent or sampling withdrawn while the service was stopped
// must not leave reports behind.
WorkerOutcome RunFeedbackWorker(WorkerPorts ports);

// How often the run work looks for an interactive user.
inline constexpr std::chrono::milliseconds kUserPoll{30000};

// The service thread's work: waits for an interactive user (returning at once on a stop), runs
// the worker, then deletes the port file.
void RunFeedbackWork(WorkerPorts ports);

}  // namespace brivo::feedback
