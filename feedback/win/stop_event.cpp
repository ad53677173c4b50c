#include "feedback/win/stop_event.h"

#include <algorithm>

namespace brivo::feedback {

bool EventStopSignal::WaitFor(std::chrono::milliseconds duration) {
  // In pieces below INFINITE, however long the wait.
  constexpr std::chrono::milliseconds::rep kLongest = 0x7FFFFFFF;
  for (auto left = std::max<std::chrono::milliseconds::rep>(duration.count(), 0);;) {
    const auto piece = std::min(left, kLongest);
    // Anything but a time-out (the stop, or a wait that cannot be made) counts as the stop,
    // so that no loop over it can spin.
    if (WaitForSingleObject(stop_event_, static_cast<DWORD>(piece)) != WAIT_TIMEOUT) return true;
    left -= piece;
    if (left <= 0) return false;
  }
}

}  // namespace brivo::feedback
