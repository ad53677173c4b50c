#pragma once
// The sampling threshold: the value the maker publishes on its download server, fetched at
// start and in every sender cycle, and shared between the fetch (the only writer) and the
// worker, which polls it while it waits and reads it once more under the lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "shared/timing/sleeper.h"

namespace brivo::feedback {

// No usable threshold is known (yet).
inline constexpr std::int32_t kNoThreshold = -1;

inline constexpr char kThresholdFilePath[] =
    "/pub/brivoplayer/bpfeedbackservicefiles/thresholdfile.txt";

// Retry schedule of a fetch that cannot get an accepted response.
inline constexpr std::uint32_t kThresholdRetryWaitMs = 300'000;
inline constexpr int kThresholdFailuresBeforePause = 4;
inline constexpr std::uint32_t kThresholdPauseMs = 7'200'000;

class SharedThreshold {
 public:
  // Without the lock, for a polling loop: a stale value only costs the poller one more wait.
  std::int32_t Peek() const { return value_.load(std::memory_order_relaxed); }
  // Under the lock.
  std::int32_t Read() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_.load(std::memory_order_relaxed);
  }
  void Store(std::int32_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_.store(value, std::memory_order_relaxed);
  }

 private:
  mutable std::mutex lock_;
  std::atomic<std::int32_t> value_{kNoThreshold};
};

// The process's threshold, -1 until a fetch completes.
SharedThreshold& ProcessThreshold();

// The threshold a threshold file's text gives: the number after the first "=" when the text
// begins with "ThresholdValue", otherwise kNoThreshold. Out-of-range numbers are clamped to
// the 32-bit limits.
std::int32_t ParseThreshold(std::string_view body);

// One GET of the threshold file: the HTTP status (0 when none was obtained) and the body.
struct ThresholdResponse {
  int status = 0;
  std::string body;
};
// May throw (the client cannot be made for the host and path, memory).
using ThresholdDownload = std::function<ThresholdResponse()>;

// Downloads until a response with a 1xx/2xx status (above 100) arrives, waiting 5 minutes after
// each failed attempt and 2 hours after every fourth, then stores the parsed value into threshold
// and returns it. An exception from download stores and returns kNoThreshold.
std::int32_t FetchThreshold(const ThresholdDownload& download, Sleeper& sleeper,
                            SharedThreshold& threshold);

}  // namespace brivo::feedback
