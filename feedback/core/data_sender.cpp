#include "feedback/core/data_sender.h"

#include <cstdint>

#include "feedback/core/aggregation_pass.h"

namespace brivo::feedback {

namespace {
AnalyticsPosterFactory UnlessStopped(AnalyticsPosterFactory posters, StopSignal& stop) {
  return [posters = std::move(posters), &stop]() -> std::unique_ptr<AnalyticsPoster> {
    if (stop.Stopped()) return nullptr;
    return posters();
  };
}
}  // namespace

BPFSDataSender::BPFSDataSender(SenderPorts ports, MachineNames machine)
    : ports_(std::move(ports)), extractor_(api_, std::move(machine)) {
  ports_.posters = UnlessStopped(std::move(ports_.posters), ports_.stop);
  const LocalDate today = ports_.clock.Today();
  today_ = IsoDate(today);
  previous_date_ = IsoDate(DayBefore(today));
}

void BPFSDataSender::Run() {
  while (!ports_.stop.Stopped()) Cycle();
}

bool BPFSDataSender::Cycle() {
  Passes();
  ports_.clock.Sleep(kCycleSleep);
  if (ports_.stop.Stopped()) return false;
  bool stop = false;
  if (!MayCollect()) {
    // The receiver first: while it runs, its open dumps cannot be deleted and its next
    // connection would make the tree again.
    ports_.receiver.Stop();
    ports_.data.RemoveFeedbackData();
    ports_.service.Stop();
    stop = true;
  }
  today_ = IsoDate(ports_.clock.Today());
  return stop;
}

bool BPFSDataSender::MayCollect() {
  // The settings before the threshold: the fetch retries for as long as the download server
  // cannot be reached, and a withdrawn consent must not wait for it.
  const CollectionVerdict early = JudgeCollection(ports_.settings.Read(), INT32_MAX);
  if (early == CollectionVerdict::kDisabled || early == CollectionVerdict::kNoConsent) {
    return false;
  }
  const std::int32_t threshold = ports_.threshold.Fetch();
  // Read again: the settings may have changed while the fetch waited.
  return JudgeCollection(ports_.settings.Read(), threshold) == CollectionVerdict::kCollect;
}

void BPFSDataSender::Passes() {
  if (today_ != previous_date_) {
    ports_.data.Housekeep();
    previous_date_ = today_;
  }
  const std::string folder = ports_.data.FeedbackFolder();
  if (!folder.empty()) {
    RunAggregationPass(ports_.files, extractor_, aggregate_, ports_.data.PendingDumps(), folder,
                       IsoDate(ports_.clock.Today()));
    RunDeliveryPass(ports_.files, folder, ports_.data.AggregateFiles(), ports_.posters,
                    ports_.ids, ports_.clock);
  }
  ports_.data.Housekeep();
}

}  // namespace brivo::feedback
