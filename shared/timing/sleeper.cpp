/*
 * Supplies the real sleeper: one function-local static that blocks the calling thread for the
 * requested milliseconds.
 */
#include "shared/timing/sleeper.h"

#include <chrono>
#include <thread>

namespace brivo {

namespace {

class RealSleeper final : public Sleeper {
 public:
  void SleepMs(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

Sleeper& SystemSleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace brivo
