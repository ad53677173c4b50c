// Wine stubs the Task Scheduler 2.0 interfaces the procedure needs (trigger id, repetition,
// trigger collection count and item return E_NOTIMPL), so the 2.0 procedures are tested here
// through the recording fake; the 1.0 procedures also run for real under Wine
// (update/win/task_scheduler_win_test.cpp).
#include "update/core/scheduled_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "update/core/testing/fake_task_scheduler.h"
#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

using testing::FakeRandom;
using testing::FakeTaskScheduler1;
using testing::FakeTaskScheduler2;
using testing::RecordingLog;

constexpr char kProgram[] = "C:\\Program Files (x86)\\Velmont\\BrivoPlayerUpdateService.exe";
constexpr char kDescription[] = "This task keeps your player up to date.";
const std::string kName(kTaskName);

// Each test builds a fresh Harness: a recording log set to verbose, scripted random draws, and a
// string that collects whatever the procedures write to the console.
struct Harness {
  RecordingLog r;
  FakeRandom random;
  std::string console;
  // The lambda captures this, so a Harness must stay where it was constructed; a copy would still
  // append to the original's console.
  TaskContext context{r.log, random, [this](std::string_view t) { console += t; }};
  Harness() { r.log.SetVerbose(true); }
};

TEST(StartBoundary, DigitsFromTwoDrawsAndZeroWhenADrawFails) {
  FakeRandom random;
  // Each Draw takes the next entry, and nullopt is a failing draw. 5 and 9 give 59; 11%6 and 23%10
  // give 53; a failed tens draw and 7 give 07; 4 and a failed units draw give 40; two failures
  // give 00.
  random.values = {5, 9, 11, 23, std::nullopt, 7, 4, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(StartBoundary(random), "2000-01-01T00:59:00Z");
  EXPECT_EQ(StartBoundary(random), "2000-01-01T00:53:00Z");
  EXPECT_EQ(StartBoundary(random), "2000-01-01T00:07:00Z");
  EXPECT_EQ(StartBoundary(random), "2000-01-01T00:40:00Z");
  EXPECT_EQ(StartBoundary(random), "2000-01-01T00:00:00Z");
}

TEST(StartBoundary, AlwaysAMinuteOfTheFirstHour) {
  FakeRandom random;
  std::mt19937 generator(7);
  // Each boundary takes two draws, so 200 values cover the 100 calls below.
  for (int i = 0; i < 200; ++i) random.values.push_back(static_cast<std::uint32_t>(generator()));
  std::set<std::string> minutes;
  for (int i = 0; i < 100; ++i) {
    const std::string b = StartBoundary(random);
    ASSERT_EQ(b.substr(0, 14), "2000-01-01T00:");
    ASSERT_EQ(b.substr(16), ":00Z");
    ASSERT_GE(b[14], '0');
    ASSERT_LE(b[14], '5');
    ASSERT_GE(b[15], '0');
    ASSERT_LE(b[15], '9');
    minutes.insert(b.substr(14, 2));
  }
  // More than 30 distinct minutes shows that both digits vary.
  EXPECT_GT(minutes.size(), 30u);
}

TEST(StartMinute, ModuloSixtyAndZeroOnFailure) {
  FakeRandom random;
  // 59 stays 59, 60 wraps to 0, 125 gives 5, and a failed draw gives 0.
  random.values = {59, 60, 125, std::nullopt};
  EXPECT_EQ(StartMinute(random), 59);
  EXPECT_EQ(StartMinute(random), 0);
  EXPECT_EQ(StartMinute(random), 5);
  EXPECT_EQ(StartMinute(random), 0);
}

// Majors 5, 6 and 10 on platform 2, plus platform 1, cover both sides of each condition.
TEST(TaskGeneration, TwoPointZeroFromNtSix) {
  EXPECT_FALSE(UsesTaskScheduler2(2, 5));  // XP, Server 2003
  EXPECT_TRUE(UsesTaskScheduler2(2, 6));
  EXPECT_TRUE(UsesTaskScheduler2(2, 10));
  EXPECT_FALSE(UsesTaskScheduler2(1, 6));  // not NT
}

TEST(CreateTask2, NewTaskHasTheFullDefinition) {
  Harness h;
  // 3 % 6 = 3 and 7 % 10 = 7 give the start boundary 00:37 asserted below.
  h.random.values = {3, 7};
  FakeTaskScheduler2 s;
  ASSERT_TRUE(CreateOrUpdateTask2(s, h.context, kProgram, kDescription));
  ASSERT_EQ(s.store.count(kName), 1u);
  const testing::FakeTask2& t = s.store.at(kName);
  EXPECT_TRUE(t.start_when_available);
  EXPECT_EQ(t.compatibility, kTaskCompatibilityV2);
  // The fake starts a new task at the scheduler's default (V2): the call itself is asserted.
  EXPECT_NE(std::find(s.calls.begin(), s.calls.end(),
                      "SetCompatibility " + std::to_string(kTaskCompatibilityV2)),
            s.calls.end());
  EXPECT_FALSE(t.disallow_start_if_on_batteries);
  EXPECT_TRUE(t.run_only_if_network_available);
  EXPECT_EQ(t.author, "Velmont");
  EXPECT_EQ(t.description, kDescription);
  ASSERT_EQ(t.triggers.size(), 1u);
  EXPECT_EQ(t.triggers[0].type, kTaskTriggerDaily);
  EXPECT_EQ(t.triggers[0].id, "UpdateTrigger");
  EXPECT_EQ(t.triggers[0].start_boundary, "2000-01-01T00:37:00Z");
  EXPECT_EQ(t.triggers[0].days_interval, 1);
  EXPECT_EQ(t.triggers[0].repetition_duration, "P1D");
  EXPECT_EQ(t.triggers[0].repetition_interval, "PT1H");
  EXPECT_EQ(t.action_types, std::vector<std::int32_t>{kTaskActionExec});
  EXPECT_EQ(t.exec_paths, std::vector<std::string>{kProgram});
  EXPECT_EQ(t.user, "SYSTEM");
  EXPECT_EQ(t.flags, kTaskCreateOrUpdate);
  EXPECT_EQ(t.logon_type, kTaskLogonInteractiveToken);
  // A clean creation logs exactly one entry: the registered info code.
  EXPECT_EQ(h.r.Entries(), std::vector<std::string>{"[info] 1627"});
  EXPECT_EQ(s.calls.front(), "InitializeCom");
  // End is the last call, and it runs exactly once.
  EXPECT_EQ(s.calls.back(), "End");
  EXPECT_EQ(s.ends, 1);
}

TEST(CreateTask2, SecondRunRepairsAndKeepsTheStartTime) {
  Harness h;
  // The first run uses 2 and 4, giving minute 24; 5 and 9 stay unused because the repair draws
  // nothing.
  h.random.values = {2, 4, 5, 9};
  FakeTaskScheduler2 s;
  ASSERT_TRUE(CreateOrUpdateTask2(s, h.context, kProgram, kDescription));
  // Someone changed the repetition and the settings by hand.
  testing::FakeTask2& stored = s.store.at(kName);
  stored.triggers[0].repetition_interval = "PT5H";
  stored.start_when_available = false;
  stored.compatibility = kTaskCompatibilityV2_1;
  s.calls.clear();
  // The new path and description are ignored, because a repair rewrites only the repetition and
  // the settings.
  ASSERT_TRUE(CreateOrUpdateTask2(s, h.context, "C:\\other.exe", "other"));
  const testing::FakeTask2& t = s.store.at(kName);
  EXPECT_EQ(t.triggers[0].start_boundary, "2000-01-01T00:24:00Z");
  EXPECT_EQ(t.triggers[0].repetition_interval, "PT1H");
  EXPECT_TRUE(t.start_when_available);
  EXPECT_EQ(t.compatibility, kTaskCompatibilityV2);
  EXPECT_EQ(t.exec_paths, std::vector<std::string>{kProgram});  // the action stays
  EXPECT_EQ(t.description, kDescription);
  EXPECT_EQ(h.random.next, 2u);  // no new minute drawn
  // The whole repair sequence, with no definition, action or registration-info call in it.
  EXPECT_EQ(s.calls, (std::vector<std::string>{
                         "InitializeCom", "InitializeSecurity", "CreateTaskService", "Connect",
                         "GetRootFolder", "GetTask " + kName, "GetDefinition", "GetTriggers",
                         "GetTriggerCount", "GetTrigger 1", "GetRepetition",
                         "SetRepetitionInterval PT1H", "GetSettings", "SetStartWhenAvailable 1",
                         "SetCompatibility " + std::to_string(kTaskCompatibilityV2), "Register " + kName, "End"}));
  // Entries accumulate across both runs: 1627 from the creation, then 1626 from the repair.
  EXPECT_EQ(h.r.Entries(), (std::vector<std::string>{"[info] 1627", "[info] 1626"}));
}

TEST(CreateTask2, TaskWithoutTriggersIs1266AndStaysUnchanged) {
  Harness h;
  FakeTaskScheduler2 s;
  // Indexing creates a stored task with no triggers, so the trigger count is 0 and the repair
  // stops.
  s.store[kName].author = "by hand";
  ASSERT_FALSE(CreateOrUpdateTask2(s, h.context, kProgram, kDescription));
  // 1266 is the no-trigger code; the second number is the fake's last error, left by
  // GetTriggerCount.
  EXPECT_EQ(h.r.Entries(), std::vector<std::string>{"[error] 1266 1722"});
  // Register never ran, so the hand-set author survives.
  EXPECT_EQ(s.store.at(kName).author, "by hand");
  EXPECT_TRUE(s.store.at(kName).triggers.empty());
  EXPECT_EQ(s.calls.back(), "End");
}

TEST(CreateTask2, StartWhenAvailableFailureGoesToTheConsoleAndFails) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "repair" : "create");
    Harness h;
    FakeTaskScheduler2 s;
    // One empty trigger lets the repair path get past the count check and reach
    // SetStartWhenAvailable.
    if (existing) s.store[kName].triggers.push_back({});
    s.fail_at = "SetStartWhenAvailable";
    s.fail_with = static_cast<std::int32_t>(0x80004001u);
    EXPECT_FALSE(CreateOrUpdateTask2(s, h.context, kProgram, kDescription));
    // 0x80004001 is printed as lowercase hex with no prefix, after a newline.
    EXPECT_EQ(h.console, "\nCannot put setting information: 80004001");
    // This failure has no event code, so the log stays empty.
    EXPECT_TRUE(h.r.Entries().empty());
    EXPECT_EQ(s.calls.back(), "End");
    // Nothing runs after the failing call except End.
    EXPECT_EQ(s.calls[s.calls.size() - 2], "SetStartWhenAvailable 1");
  }
}

// Every step of the new-task path: a stopping step fails the operation with its code and
// registers nothing; a continuing step logs its code and the task is still registered.
TEST(CreateTask2, EveryStepOfANewTask) {
  struct Step {
    const char* call;
    int code;
    bool continues;
  };
  // Codes are listed in the call order of Create2; continues marks the steps whose failure only
  // logs.
  const Step steps[] = {
      {"InitializeCom", 1258, false},       {"InitializeSecurity", 1259, false},
      {"CreateTaskService", 1260, false},       {"Connect", 1261, false},
      {"GetRootFolder", 1262, false},       {"NewDefinition", 1271, false},
      {"GetSettings", 1272, false},         {"SetCompatibility", 1273, true},
      {"SetDisallowStartIfOnBatteries", 1274, true},
      {"SetRunOnlyIfNetworkAvailable", 1275, true},
      {"GetRegistrationInfo", 1276, false}, {"SetAuthor", 1277, false},
      {"SetDescription", 1278, false},      {"GetTriggers", 1279, false},
      {"CreateTrigger", 1280, false},       {"QueryDailyTrigger", 1281, false},
      {"SetTriggerId", 1282, true},         {"SetStartBoundary", 1283, true},
      {"SetDaysInterval", 1284, false},     {"GetRepetition", 1285, false},
      {"SetRepetitionDuration", 1286, false}, {"SetRepetitionInterval", 1287, false},
      {"GetActions", 1288, false},          {"CreateAction", 1289, false},
      {"QueryExecAction", 1290, false},     {"SetExecPath", 1291, false},
      {"Register", 1292, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    Harness h;
    // Two draws cover the start boundary whenever SetStartBoundary is reached.
    h.random.values = {1, 2};
    FakeTaskScheduler2 s;
    s.fail_at = step.call;
    // 87 shows up as the second number of the logged error, which shows that LastError is read
    // right after the failing step.
    s.last_error = 87;
    const std::string failure = "[error] " + std::to_string(step.code) + " 87";
    EXPECT_EQ(CreateOrUpdateTask2(s, h.context, kProgram, kDescription), step.continues);
    if (step.continues) {
      // A continuing failure is followed by the normal success entry, and the task is stored.
      EXPECT_EQ(h.r.Entries(), (std::vector<std::string>{failure, "[info] 1627"}));
      EXPECT_EQ(s.store.count(kName), 1u);
    } else {
      EXPECT_EQ(h.r.Entries(), std::vector<std::string>{failure});
      EXPECT_EQ(s.store.count(kName), 0u);
      // Nothing after the failing step but the release.
      ASSERT_GE(s.calls.size(), 2u);
      // Calls are recorded with their arguments, so a prefix match (rfind at 0) confirms that the
      // failing call is the one just before End.
      EXPECT_EQ(s.calls[s.calls.size() - 2].rfind(step.call, 0), 0u);
    }
    EXPECT_EQ(s.calls.back(), "End");
    EXPECT_EQ(s.ends, 1);
  }
}

TEST(CreateTask2, EveryStepOfARepair) {
  struct Step {
    const char* call;
    int code;
    bool continues;
  };
  // The repair codes leave out 1266 because that code comes from the count check, not from a call.
  const Step steps[] = {{"GetDefinition", 1263, false},   {"GetTriggers", 1264, false},
                        {"GetTriggerCount", 1265, false}, {"GetTrigger", 1267, false},
                        {"GetRepetition", 1268, false},   {"SetRepetitionInterval", 1269, false},
                        {"GetSettings", 1272, false},     {"SetCompatibility", 1273, true},
                        {"Register", 1270, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    Harness h;
    FakeTaskScheduler2 s;
    // The stored trigger repeats every nine hours, so its interval afterwards shows whether
    // Register ran.
    s.store[kName].triggers.push_back({kTaskTriggerDaily, "UpdateTrigger", "x", 1, "P1D", "PT9H"});
    s.fail_at = step.call;
    s.last_error = 5;
    const std::string failure = "[error] " + std::to_string(step.code) + " 5";
    EXPECT_EQ(CreateOrUpdateTask2(s, h.context, kProgram, kDescription), step.continues);
    if (step.continues) {
      EXPECT_EQ(h.r.Entries(), (std::vector<std::string>{failure, "[info] 1626"}));
      // PT1H appears only after a successful Register; a stopping step leaves PT9H.
      EXPECT_EQ(s.store.at(kName).triggers[0].repetition_interval, "PT1H");
    } else {
      EXPECT_EQ(h.r.Entries(), std::vector<std::string>{failure});
      EXPECT_EQ(s.store.at(kName).triggers[0].repetition_interval, "PT9H");
    }
    EXPECT_EQ(s.calls.back(), "End");
  }
}

TEST(DeleteTask2, TrueOnlyWhenTheTaskWasDeleted) {
  RecordingLog r;
  FakeTaskScheduler2 s;
  // operator[] alone creates an empty stored task.
  s.store[kName];
  EXPECT_TRUE(DeleteTask2(s, r.log));
  EXPECT_EQ(s.store.count(kName), 0u);
  // The task is gone, so the second delete fails; neither call logs anything.
  EXPECT_FALSE(DeleteTask2(s, r.log));  // no such task
  EXPECT_TRUE(r.Entries().empty());
  // Each setup step of the delete path has its own code, separate from the creation codes.
  const std::pair<const char*, int> steps[] = {{"InitializeCom", 1295},
                                               {"InitializeSecurity", 1296},
                                               {"CreateTaskService", 1297},
                                               {"Connect", 1298},
                                               {"GetRootFolder", 1299}};
  for (const auto& [call, code] : steps) {
    SCOPED_TRACE(call);
    RecordingLog log;
    FakeTaskScheduler2 f;
    f.store[kName];
    f.fail_at = call;
    EXPECT_FALSE(DeleteTask2(f, log.log));
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"[error] " + std::to_string(code) + " 1722"});
    // A setup failure leaves the task in the store.
    EXPECT_EQ(f.store.count(kName), 1u);
    EXPECT_EQ(f.calls.back(), "End");
  }
  FakeTaskScheduler2 f;
  f.store[kName];
  f.fail_at = "DeleteTask";
  // A failing DeleteTask call returns false, and it has no code of its own.
  EXPECT_FALSE(DeleteTask2(f, r.log));
}

TEST(CreateTask1, NewTaskAndItsTriggerRecord) {
  Harness h;
  // 127 % 60 = 7, the start minute of the expected record.
  h.random.values = {127};
  FakeTaskScheduler1 s;
  ASSERT_TRUE(CreateOrUpdateTask1(s, h.context, kProgram, kDescription));
  const testing::FakeTask1& t = s.store.at(kName);
  // SetAccountToLocalSystem stores an empty account name.
  EXPECT_EQ(t.account, "");
  EXPECT_EQ(t.creator, "Velmont");
  EXPECT_EQ(t.comment, kDescription);
  EXPECT_EQ(t.application, kProgram);
  EXPECT_EQ(t.flags, kTaskFlagRunIfConnectedToInternet);
  TaskTrigger1 expected;
  expected.begin_year = 2000;
  expected.begin_month = 1;
  expected.begin_day = 1;
  expected.start_minute = 7;
  expected.minutes_duration = 1440;
  expected.minutes_interval = 60;
  expected.trigger_type = kTaskTimeTriggerDaily;
  expected.days_interval = 1;
  EXPECT_EQ(t.triggers, std::vector<TaskTrigger1>{expected});
  EXPECT_EQ(h.r.Entries(), std::vector<std::string>{"[info] 1625"});
}

TEST(CreateTask1, RepairRenewsTheIntervalOnly) {
  Harness h;
  FakeTaskScheduler1 s;
  // The stored trigger has minute 42 and a 15-minute interval, unlike the 60 a new task gets.
  TaskTrigger1 old = DailyHourlyTrigger(42);
  old.minutes_interval = 15;
  s.store[kName].triggers = {old};
  ASSERT_TRUE(CreateOrUpdateTask1(s, h.context, kProgram, kDescription));
  old.minutes_interval = 60;
  // Only minutes_interval changes, to 60; minute 42 and every other field stay.
  EXPECT_EQ(s.store.at(kName).triggers, std::vector<TaskTrigger1>{old});
  EXPECT_EQ(h.r.Entries(), std::vector<std::string>{"[info] 1624"});
  // A repair takes no random draw.
  EXPECT_EQ(h.random.next, 0u);
}

TEST(CreateTask1, EveryStep) {
  struct Step {
    const char* call;
    int code;
    bool existing;
    const char* outcome;  // "fail", or the level of a continuing entry
  };
  // SetTriggerRecord, QueryPersist and Save appear twice. With existing set they hit the repair
  // path and its codes; otherwise they hit the create path's codes. Activate failing with anything
  // other than not-found gives 1244.
  const Step steps[] = {
      {"InitializeCom", 1243, false, "fail"},     {"CreateScheduler", 1242, false, "fail"},
      {"Activate", 1244, true, "fail"},           {"GetTriggerCount", 1245, true, "fail"},
      {"GetTrigger", 1247, true, "fail"},         {"GetTriggerRecord", 1248, true, "fail"},
      {"SetTriggerRecord", 1249, true, "fail"},   {"QueryPersist", 1250, true, "fail"},
      {"Save", 1251, true, "fail"},               {"NewWorkItem", 1252, false, "fail"},
      {"SetAccountToLocalSystem", 1253, false, "fail"},
      {"CreateTrigger", 1254, false, "fail"},     {"SetCreator", 1421, false, "warning"},
      {"SetComment", 1422, false, "warning"},     {"SetApplicationName", 1423, false, "warning"},
      {"SetFlags", 1424, false, "warning"},       {"SetTriggerRecord", 1255, false, "fail"},
      {"QueryPersist", 1256, false, "fail"},      {"Save", 1257, false, "fail"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.call) + (step.existing ? " (repair)" : " (create)"));
    Harness h;
    FakeTaskScheduler1 s;
    // existing puts a task with one trigger in the store, so Activate succeeds and the repair path
    // runs.
    if (step.existing) s.store[kName].triggers = {DailyHourlyTrigger(3)};
    const TaskTrigger1 before = DailyHourlyTrigger(3);
    s.fail_at = step.call;
    s.last_error = 2;
    // outcome holds either "fail" or the log level of a continuing step.
    const bool fails = std::string(step.outcome) == "fail";
    EXPECT_EQ(CreateOrUpdateTask1(s, h.context, kProgram, kDescription), !fails);
    const std::string entry = std::string("[") + (fails ? "error" : step.outcome) + "] " +
                              std::to_string(step.code) + " 2";
    if (fails) {
      EXPECT_EQ(h.r.Entries(), std::vector<std::string>{entry});
      if (step.existing) {
        // A failed repair leaves the stored trigger equal to a fresh DailyHourlyTrigger(3).
        EXPECT_EQ(s.store.at(kName).triggers[0], before);
      } else {
        // A failed creation stores nothing.
        EXPECT_EQ(s.store.count(kName), 0u);
      }
    } else {
      EXPECT_EQ(h.r.Entries(), (std::vector<std::string>{entry, "[info] 1625"}));
    }
    EXPECT_EQ(s.calls.back(), "End");
  }
}

TEST(CreateTask1, TaskWithoutTriggersIs1246) {
  Harness h;
  FakeTaskScheduler1 s;
  s.store[kName];
  EXPECT_FALSE(CreateOrUpdateTask1(s, h.context, kProgram, kDescription));
  // 1246 is the 1.0 no-trigger code, logged with the fake's last error.
  EXPECT_EQ(h.r.Entries(), std::vector<std::string>{"[error] 1246 1722"});
}

TEST(DeleteTask1, CodesAndResult) {
  RecordingLog r;
  FakeTaskScheduler1 s;
  s.store[kName];
  EXPECT_TRUE(DeleteTask1(s, r.log));
  EXPECT_FALSE(DeleteTask1(s, r.log));
  EXPECT_TRUE(r.Entries().empty());
  // Setup failures log their codes, while the delete call itself never logs.
  for (const auto& [call, code] : {std::pair<const char*, int>{"InitializeCom", 1294},
                                   std::pair<const char*, int>{"CreateScheduler", 1293}}) {
    RecordingLog log;
    FakeTaskScheduler1 f;
    f.store[kName];
    f.fail_at = call;
    EXPECT_FALSE(DeleteTask1(f, log.log));
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"[error] " + std::to_string(code) + " 1722"});
    EXPECT_EQ(f.store.count(kName), 1u);
  }
}

}  // namespace
}  // namespace brivo::update
