#include "feedback/core/data_sender.h"

#include "feedback/core/aggregation_pass.h"

namespace brivo::feedback {

BPFSDataSender::BPFSDataSender(SenderFileSystem& files, SenderClock& clock, VisitorIdSource& ids,
                               AnalyticsPosterFactory make_poster, MachineNames machine,
                               SenderHooks hooks)
    : files_(files),
      clock_(clock),
      ids_(ids),
      make_poster_(std::move(make_poster)),
      hooks_(std::move(hooks)),
      extractor_(api_, std::move(machine)) {
  const LocalDate today = clock_.Today();
  today_ = IsoDate(today);
  previous_date_ = IsoDate(DayBefore(today));
}

void BPFSDataSender::Run() {
  while (!StopRequested()) Cycle();
}

bool BPFSDataSender::Cycle() {
  Passes();
  clock_.Sleep(kCycleSleep);
  if (StopRequested()) return false;
  bool stop = false;
  if (!MayCollect()) {
    hooks_.remove_feedback_data();
    hooks_.stop_service();
    stop = true;
  }
  today_ = IsoDate(clock_.Today());
  return stop;
}

bool BPFSDataSender::MayCollect() {
  const std::int32_t threshold = hooks_.fetch_threshold();
  const std::int32_t throttle = hooks_.throttle_value();
  if (throttle <= 0 || throttle > threshold) return false;
  return !hooks_.disable_analytics() && hooks_.user_choice();
}

void BPFSDataSender::Passes() {
  if (today_ != previous_date_) {
    hooks_.housekeep();
    previous_date_ = today_;
  }
  const std::string folder = hooks_.feedback_folder();
  if (!folder.empty()) {
    RunAggregationPass(files_, extractor_, aggregate_, hooks_.list_pending_dumps(), folder,
                       IsoDate(clock_.Today()));
    RunDeliveryPass(files_, folder, hooks_.list_aggregate_files(), make_poster_, ids_, clock_);
  }
  hooks_.housekeep();
}

}  // namespace brivo::feedback
