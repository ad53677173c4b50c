#pragma once
// The service's stop event as the procedures see it: the stop signal, and the sender's clock
// whose sleeps end as soon as the event is set.
#include <windows.h>

#include "feedback/core/feedback_ports.h"
#include "feedback/core/sender_clock.h"

namespace brivo::feedback {

class EventStopSignal : public StopSignal {
 public:
  explicit EventStopSignal(HANDLE stop_event) : stop_event_(stop_event) {}
  // Any wait longer than a DWORD can say is made in pieces.
  bool WaitFor(std::chrono::milliseconds duration) override;

 private:
  HANDLE stop_event_;
};

// The local date, and sleeps that end as soon as the service's stop event is signalled.
class StopAwareSenderClock : public SenderClock {
 public:
  explicit StopAwareSenderClock(HANDLE stop_event) : stop_(stop_event) {}
  LocalDate Today() override { return system_.Today(); }
  void Sleep(std::chrono::milliseconds duration) override { stop_.WaitFor(duration); }

 private:
  EventStopSignal stop_;
  SystemSenderClock system_;
};

}  // namespace brivo::feedback
