#pragma once
// The "DataSenderThread": the platform-free sender cycle wired to the service's user folders,
// files, analytics endpoint, threshold fetch, tvs.cfg and service manager.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "feedback/core/data_sender.h"
#include "feedback/core/sender_clock.h"
#include "feedback/win/feedback_lifecycle.h"

namespace brivo::feedback {

// The local date, and sleeps that end as soon as the service's stop event is signalled.
class StopAwareSenderClock : public SenderClock {
 public:
  explicit StopAwareSenderClock(HANDLE stop_event) : stop_event_(stop_event) {}
  LocalDate Today() override { return system_.Today(); }
  void Sleep(std::chrono::milliseconds duration) override;
  // True once the stop event is signalled (or cannot be waited on).
  bool Stopped() const;

 private:
  HANDLE stop_event_;
  SystemSenderClock system_;
};

// What the sender reaches outside its platform-free core; the service's own by default, a test
// overrides what it needs to record or fake.
class SenderEnvironment {
 public:
  explicit SenderEnvironment(LifecycleEnvironment& lifecycle) : lifecycle_(lifecycle) {}
  virtual ~SenderEnvironment() = default;
  virtual SenderFileSystem& Files();
  virtual MachineNames Machine();
  virtual AnalyticsPosterFactory Posters();
  virtual std::string FeedbackFolder();              // empty without a profile
  virtual std::vector<std::string> PendingDumps();   // housekeeps first
  virtual std::vector<std::string> AggregateFiles();
  virtual void Housekeep();
  virtual std::int32_t FetchThreshold();             // blocking, into the process's threshold
  virtual std::int32_t ThrottleValue();
  virtual bool DisableAnalytics();
  virtual bool UserChoice();
  virtual void RemoveFeedbackData();                 // through the lifecycle environment
  // A stop control to this service through the manager; false when it could not be sent.
  virtual bool StopService();

 private:
  LifecycleEnvironment& lifecycle_;
};

// The sender's hooks over environment; `stopped` tells when the service is stopping. No poster
// is made once it is, so a stop ends a delivery pass instead of waiting out retries.
SenderHooks SenderHooksFor(SenderEnvironment& environment, std::function<bool()> stopped);
AnalyticsPosterFactory UnlessStopped(AnalyticsPosterFactory posters, std::function<bool()> stopped);

// Runs the sender cycle until the stop event is signalled.
void RunDataSender(HANDLE stop_event, SenderEnvironment& environment);

// The thread's entry routine: the argument is the service's stop event.
void DataSenderThread(void* stop_event);

}  // namespace brivo::feedback
