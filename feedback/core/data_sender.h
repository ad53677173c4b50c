#pragma once
// The data sender's cycle: every two hours stored reports of earlier days become aggregate
// files, unsent aggregate files are delivered, old data is cleaned up, and the service checks
// whether it may still collect. Platform-free; everything outside is reached through ports.
#include <chrono>
#include <cstdint>
#include <string>

#include "feedback/core/analytics_settings.h"
#include "feedback/core/api_class_names.h"
#include "feedback/core/feedback_ports.h"
#include "feedback/core/report_sender.h"
#include "feedback/core/sender_clock.h"
#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_aggregate.h"
#include "feedback/core/usage_extraction.h"

namespace brivo::feedback {

inline constexpr std::chrono::milliseconds kCycleSleep{7'200'000};

struct SenderPorts {
  UserDataTree& files;
  SenderClock& clock;
  VisitorIdSource& ids;
  AnalyticsPosterFactory posters;
  UserFeedbackData& data;
  AnalyticsSettings& settings;
  ThresholdSource& threshold;
  ReceiverControl& receiver;
  ServiceControl& service;
  // Once it is set the loop ends after the sleep, without the re-check, so nothing is removed
  // or stopped on account of a stop already under way; and no poster is made any more, so a
  // stop ends a delivery pass instead of waiting out retries.
  StopSignal& stop;
};

class BPFSDataSender {
 public:
  BPFSDataSender(SenderPorts ports, MachineNames machine);

  // The thread body: returns once the stop signal is set.
  void Run();

  // One turn of the loop, for the thread body and for tests: the passes, the sleep, the
  // re-check. True when the re-check stopped the service.
  bool Cycle();

  // Whether this installation may still collect, by threshold, throttle and the two settings.
  bool MayCollect();

  const std::string& previous_date() const { return previous_date_; }

 private:
  void Passes();

  SenderPorts ports_;
  ApiNameMap api_;
  UsageReportExtractor extractor_;
  UsageAggregate aggregate_;
  std::string today_;
  std::string previous_date_;
};

}  // namespace brivo::feedback
