#pragma once
// The service's stop event (manual-reset, signalled by the control handler) as the check's stop
// signal.
#include <windows.h>

#include "update/core/stop_signal.h"

namespace brivo::update::win {

class StopEventSignal final : public StopSignal {
 public:
  // A null event is never signalled.
  explicit StopEventSignal(HANDLE stop_event) : event_(stop_event) {}
  bool StopRequested() const override {
    return event_ != nullptr && ::WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
  }

 private:
  HANDLE event_;
};

}  // namespace brivo::update::win
