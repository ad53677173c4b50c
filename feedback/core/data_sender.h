#pragma once
// The data sender's cycle: every two hours stored reports of earlier days become aggregate
// files, unsent aggregate files are delivered, old data is cleaned up, and the service checks
// whether it may still collect. Platform-free; the service thread, the user's folders and the
// service manager are reached through the hooks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "feedback/core/api_class_names.h"
#include "feedback/core/report_sender.h"
#include "feedback/core/sender_clock.h"
#include "feedback/core/sender_file_system.h"
#include "feedback/core/usage_aggregate.h"
#include "feedback/core/usage_extraction.h"

namespace brivo::feedback {

inline constexpr std::chrono::milliseconds kCycleSleep{7'200'000};

struct SenderHooks {
  std::function<void()> housekeep;                                // HousekeepFeedbackData
  std::function<std::string()> feedback_folder;                   // empty without a profile
  std::function<std::vector<std::string>()> list_pending_dumps;   // housekeeps first
  std::function<std::vector<std::string>()> list_aggregate_files; // names, in folder order
  std::function<std::int32_t()> fetch_threshold;                  // blocking; -1 when unusable
  std::function<std::int32_t()> throttle_value;                   // "AnalyticsThrottleValue"
  std::function<bool()> disable_analytics;                        // "DisableAnalytics"
  std::function<bool()> user_choice;                              // "AnalyticsUserChoice"
  std::function<void()> remove_feedback_data;                     // RemoveFeedbackData
  std::function<void()> stop_service;                             // stop control through the SCM
  // Optional: true once the service is stopping. The loop then ends after the sleep, without
  // the re-check, so nothing is removed or stopped on account of a stop already under way.
  std::function<bool()> stop_requested;
};

class BPFSDataSender {
 public:
  BPFSDataSender(SenderFileSystem& files, SenderClock& clock, VisitorIdSource& ids,
                 AnalyticsPosterFactory make_poster, MachineNames machine, SenderHooks hooks);

  // The thread body: returns only once stop_requested says so (never without that hook).
  void Run();

  // One turn of the loop, for the thread body and for tests: the passes, the sleep, the
  // re-check. True when the re-check asked the service to stop.
  bool Cycle();

  // Whether this installation may still collect, by threshold, throttle and the two settings.
  bool MayCollect();

  const std::string& previous_date() const { return previous_date_; }

 private:
  void Passes();
  bool StopRequested() const { return hooks_.stop_requested && hooks_.stop_requested(); }

  SenderFileSystem& files_;
  SenderClock& clock_;
  VisitorIdSource& ids_;
  AnalyticsPosterFactory make_poster_;
  SenderHooks hooks_;
  ApiNameMap api_;
  UsageReportExtractor extractor_;
  UsageAggregate aggregate_;
  std::string today_;
  std::string previous_date_;
};

}  // namespace brivo::feedback
