#pragma once
// A sleeper that only writes down what it was asked to wait, and the time that would have passed.
#include <cstdint>
#include <functional>
#include <vector>

#include "shared/timing/sleeper.h"

namespace brivo::testing {

class FakeSleeper : public Sleeper {
 public:
  std::vector<std::uint32_t> waits;
  std::uint64_t elapsed_ms = 0;
  // Runs after each recorded wait (a test may throw from it to end an endless loop).
  std::function<void()> after_wait;

  void SleepMs(std::uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    elapsed_ms += milliseconds;
    if (after_wait) after_wait();
  }
};

}  // namespace brivo::testing
