#include "update/core/stop_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brivo::update {
namespace {

using namespace std::chrono_literals;

// A stop signal another thread may raise; records how often it was read.
class RaisableStop final : public StopSignal {
 public:
  bool StopRequested() const override {
    ++reads;
    return raised.load();
  }
  std::atomic<bool> raised{false};
  mutable std::atomic<int> reads{0};
};

// Counts on_stop calls; a test waits (bounded) for the first.
struct WatchCalls {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  void Add() {
    std::lock_guard<std::mutex> guard(lock);
    ++count;
    changed.notify_all();
  }
  bool WaitForOne(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, bound, [this] { return count > 0; });
  }
};

TEST(StopWatch, ARaisedStopRunsTheActionOnceWhileTheWatchLives) {
  RaisableStop stop;
  WatchCalls calls;
  {
    StopWatch watch(stop, [&] { calls.Add(); }, 5ms);
    stop.raised = true;
    ASSERT_TRUE(calls.WaitForOne(10s));
  }
  EXPECT_EQ(calls.count, 1);
}

TEST(StopWatch, WithoutAStopNothingRunsAndTheWatchEndsPromptly) {
  RaisableStop stop;
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    // A long period: the destructor must not wait it out.
    StopWatch watch(stop, [&] { ++calls; }, 1h);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(StopWatch, AStopRaisedBeforeTheWatchBeganStillRunsTheAction) {
  RaisableStop stop;
  stop.raised = true;
  WatchCalls calls;
  {
    StopWatch watch(stop, [&] { calls.Add(); }, 1h);
    ASSERT_TRUE(calls.WaitForOne(10s));
  }
  EXPECT_EQ(calls.count, 1);
}

}  // namespace
}  // namespace brivo::update
