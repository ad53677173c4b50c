// The 1.0 procedures against Wine's real Task Scheduler 1.0 (it stores the task as a .job file).
// The 2.0 interfaces are partly stubbed under Wine (trigger id, repetition, trigger collection
// count and item return E_NOTIMPL), so the 2.0 procedures are tested through the recording fake
// in update/core/scheduled_task_test.cpp.
#include "update/win/task_scheduler_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>

#include "update/core/testing/fake_task_scheduler.h"
#include "update/core/testing/fakes.h"

namespace brivo::update::win {
namespace {

using update::testing::FakeRandom;
using update::testing::RecordingLog;

constexpr char kProgram[] = "C:\\windows\\system32\\BrivoPlayerUpdateService.exe";

// Reads the stored task's first trigger record back through the real interfaces.
bool ReadStoredTrigger(TaskTrigger1& record, std::uint16_t& count) {
  ComTaskScheduler1 s;
  bool ok = !Failed(s.InitializeCom()) && !Failed(s.CreateScheduler()) &&
            !Failed(s.Activate(kTaskName)) && !Failed(s.GetTriggerCount(count)) && count > 0 &&
            !Failed(s.GetTrigger(0)) && !Failed(s.GetTriggerRecord(record));
  s.End();
  return ok;
}

// Changes the stored trigger's interval, as a user editing the task would.
bool SetStoredInterval(std::uint32_t minutes) {
  ComTaskScheduler1 s;
  TaskTrigger1 record;
  bool ok = !Failed(s.InitializeCom()) && !Failed(s.CreateScheduler()) &&
            !Failed(s.Activate(kTaskName)) && !Failed(s.GetTrigger(0)) &&
            !Failed(s.GetTriggerRecord(record));
  record.minutes_interval = minutes;
  ok = ok && !Failed(s.SetTriggerRecord(record)) && !Failed(s.QueryPersist()) && !Failed(s.Save());
  s.End();
  return ok;
}

class RealTaskScheduler1 : public ::testing::Test {
 protected:
  void SetUp() override {
    r.log.SetVerbose(true);
    ComTaskScheduler1 s;
    DeleteTask1(s, r.log);  // a leftover of an earlier run
  }
  void TearDown() override {
    ComTaskScheduler1 s;
    DeleteTask1(s, r.log);
  }
  RecordingLog r;
  FakeRandom random;
  std::string console;
  TaskContext context{r.log, random, [this](std::string_view t) { console += t; }};
};

TEST_F(RealTaskScheduler1, CreateRepairDelete) {
  random.values = {125};  // minute 5
  {
    ComTaskScheduler1 s;
    ASSERT_TRUE(CreateOrUpdateTask1(s, context, kProgram, "An hourly check."));
  }
  TaskTrigger1 stored;
  std::uint16_t count = 0;
  ASSERT_TRUE(ReadStoredTrigger(stored, count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(stored.begin_year, 2000);
  EXPECT_EQ(stored.begin_month, 1);
  EXPECT_EQ(stored.begin_day, 1);
  EXPECT_EQ(stored.start_hour, 0);
  EXPECT_EQ(stored.start_minute, 5);
  EXPECT_EQ(stored.minutes_duration, 1440u);
  EXPECT_EQ(stored.minutes_interval, 60u);
  EXPECT_EQ(stored.trigger_type, kTaskTimeTriggerDaily);
  EXPECT_EQ(stored.days_interval, 1);

  // Repair: the interval is renewed, the start time stays.
  ASSERT_TRUE(SetStoredInterval(15));
  random.values = {7};
  random.next = 0;
  {
    ComTaskScheduler1 s;
    ASSERT_TRUE(CreateOrUpdateTask1(s, context, kProgram, "An hourly check."));
  }
  ASSERT_TRUE(ReadStoredTrigger(stored, count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(stored.minutes_interval, 60u);
  EXPECT_EQ(stored.start_minute, 5);
  EXPECT_EQ(random.next, 0u);
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[info] 1625", "[info] 1624"}));

  ComTaskScheduler1 s;
  EXPECT_TRUE(DeleteTask1(s, r.log));
  ComTaskScheduler1 again;
  EXPECT_FALSE(DeleteTask1(again, r.log));  // no such task any more
  EXPECT_EQ(r.Entries().size(), 2u);
}

TEST(SystemRandom, DrawsSpreadOverTheMinutes) {
  SystemRandom random;
  std::set<std::uint16_t> minutes;
  for (int i = 0; i < 200; ++i) {
    std::uint32_t v = 0;
    ASSERT_TRUE(random.Draw(v));
    minutes.insert(static_cast<std::uint16_t>(v % 60));
  }
  EXPECT_GT(minutes.size(), 40u);
}

TEST(TaskGeneration, FollowsTheReportedVersion) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(::GetVersionExW(&info));
  EXPECT_EQ(SystemUsesTaskScheduler2(), info.dwMajorVersion > 5);
}

}  // namespace
}  // namespace brivo::update::win
