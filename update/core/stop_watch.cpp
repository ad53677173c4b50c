/*
 * Runs the watch thread: it polls the signal once per period under lock_, and the destructor sets
 * ending_ and wakes the wait, so shutdown never waits out a period.
 */
#include "update/core/stop_watch.h"

namespace brivo::update {

StopWatch::StopWatch(const StopSignal& stop, std::function<void()> on_stop,
                     std::chrono::milliseconds period)
    : stop_(stop), on_stop_(std::move(on_stop)), period_(period), thread_([this] { Watch(); }) {}

StopWatch::~StopWatch() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  ended_.notify_all();
  thread_.join();
}

void StopWatch::Watch() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!ending_) {
    if (stop_.StopRequested()) {
      // Released first so the action never runs while lock_ is held.
      guard.unlock();
      if (on_stop_) on_stop_();
      return;
    }
    ended_.wait_for(guard, period_, [this] { return ending_; });
  }
}

}  // namespace brivo::update
