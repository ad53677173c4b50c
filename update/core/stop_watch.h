#pragma once
// Ends what the check cannot end itself. The check polls its stop signal between steps; a step
// blocked on the network (a server that holds its answer) would keep the service from stopping
// until the server answers or the request times out. The watch polls the signal on a thread
// of its own while the check runs and, once it is raised, runs `on_stop` (which ends the
// request in flight) exactly once.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "update/core/stop_signal.h"

namespace brivo::update {

class StopWatch {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{100};

  StopWatch(const StopSignal& stop, std::function<void()> on_stop,
            std::chrono::milliseconds period = kPollPeriod);
  // Ends the watch; on_stop is not running and does not run once this returns.
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  void Watch();

  const StopSignal& stop_;
  std::function<void()> on_stop_;
  std::chrono::milliseconds period_;
  std::mutex lock_;
  std::condition_variable ended_;
  bool ending_ = false;
  std::thread thread_;  // last: started once everything it reads is set
};

}  // namespace brivo::update
