#pragma once
// The one way the services wait out a fixed time (retry pauses, the sender's cycle), so a test can
// run hours of waiting in microseconds while the shipped constants stay as they are.
#include <cstdint>

namespace brivo {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepMs(std::uint32_t milliseconds) = 0;
};

// Really waits.
Sleeper& SystemSleeper();

}  // namespace brivo
