#include "feedback/win/stop_event.h"

#include <gtest/gtest.h>

#include <future>

#include "feedback/core/data_sender.h"
#include "shared/win32/unique_handle.h"

namespace brivo::feedback {
namespace {

using brivo::win::UniqueHandle;
using namespace std::chrono_literals;

UniqueHandle StopEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(EventStopSignal, AWaitEndsAtTheStopAndAFailingWaitCountsAsOne) {
  UniqueHandle stop = StopEvent();
  EventStopSignal signal(stop.get());
  EXPECT_FALSE(signal.Stopped());
  EXPECT_FALSE(signal.WaitFor(1ms));  // a short one simply times out
  auto wait = std::async(std::launch::async, [&] { return signal.WaitFor(kCycleSleep); });
  SetEvent(stop.get());
  ASSERT_EQ(wait.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(wait.get());
  EXPECT_TRUE(signal.Stopped());
  // No event to wait on: the wait ends at once as a stop, so a loop over it cannot spin.
  EventStopSignal broken(nullptr);
  EXPECT_TRUE(broken.WaitFor(std::chrono::hours(24)));
}

TEST(StopAwareSenderClock, ASleepEndsAtTheStop) {
  UniqueHandle stop = StopEvent();
  StopAwareSenderClock clock(stop.get());
  clock.Sleep(1ms);  // a short one simply passes
  auto cycle = std::async(std::launch::async, [&] { clock.Sleep(kCycleSleep); });
  SetEvent(stop.get());
  EXPECT_EQ(cycle.wait_for(60s), std::future_status::ready);
  // Once stopping, every further sleep (retry delays too) returns at once.
  auto retry = std::async(std::launch::async, [&] { clock.Sleep(std::chrono::hours(24 * 60)); });
  EXPECT_EQ(retry.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace brivo::feedback
