#include "update/core/scheduled_task.h"

#include <cstdio>

namespace brivo::update {
namespace {

// Ends the scheduler session (objects, COM) on every path out of a procedure.
template <typename Scheduler>
class SessionEnd {
 public:
  explicit SessionEnd(Scheduler& s) : s_(s) {}
  ~SessionEnd() { s_.End(); }
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

 private:
  Scheduler& s_;
};

// Logs `code` with the error number taken right after the failing step.
template <typename Scheduler>
class StepLog {
 public:
  StepLog(Scheduler& s, InstallLog& log) : s_(s), log_(log) {}
  // True when `hr` succeeded; otherwise logs `code` at `level`.
  bool Ok(std::int32_t hr, std::int32_t code, LogLevel level = LogLevel::kError) {
    if (!Failed(hr)) return true;
    Fail(code, level);
    return false;
  }
  void Fail(std::int32_t code, LogLevel level = LogLevel::kError) {
    log_.Write(level, EventText(code, s_.LastError()));
  }
  void Info(std::int32_t code) { log_.Write(LogLevel::kInfo, EventText(code)); }

 private:
  Scheduler& s_;
  InstallLog& log_;
};

TaskRegistration Registration(std::string_view name) {
  return TaskRegistration{name, kTaskCreateOrUpdate, kTaskUser, kTaskLogonInteractiveToken};
}

// Shared by the repair and the creation: StartWhenAvailable has no log code of its own.
bool PutStartWhenAvailable(TaskScheduler2& s, const TaskContext& context) {
  const std::int32_t hr = s.SetStartWhenAvailable(true);
  if (!Failed(hr)) return true;
  char text[64];
  std::snprintf(text, sizeof text, "\nCannot put setting information: %x",
                static_cast<unsigned>(hr));
  if (context.console) context.console(text);
  return false;
}

bool Repair2(TaskScheduler2& s, StepLog<TaskScheduler2>& step, const TaskContext& context,
             std::string_view name) {
  if (!step.Ok(s.GetDefinition(), 1263)) return false;
  if (!step.Ok(s.GetTriggers(), 1264)) return false;
  std::int32_t count = 0;
  if (!step.Ok(s.GetTriggerCount(count), 1265)) return false;
  if (count <= 0) {
    step.Fail(1266);
    return false;
  }
  if (!step.Ok(s.GetTrigger(1), 1267)) return false;
  if (!step.Ok(s.GetRepetition(), 1268)) return false;
  if (!step.Ok(s.SetRepetitionInterval(kRepetitionInterval), 1269)) return false;
  if (!step.Ok(s.GetSettings(), 1272)) return false;
  if (!PutStartWhenAvailable(s, context)) return false;
  step.Ok(s.SetCompatibility(kTaskCompatibilityV2), 1273);  // continues
  if (!step.Ok(s.Register(Registration(name)), 1270)) return false;
  step.Info(1626);
  return true;
}

bool Create2(TaskScheduler2& s, StepLog<TaskScheduler2>& step, const TaskContext& context,
             std::string_view name, std::string_view program_path,
             std::string_view description) {
  if (!step.Ok(s.NewDefinition(), 1271)) return false;
  if (!step.Ok(s.GetSettings(), 1272)) return false;
  if (!PutStartWhenAvailable(s, context)) return false;
  step.Ok(s.SetCompatibility(kTaskCompatibilityV2), 1273);                      // continues
  step.Ok(s.SetDisallowStartIfOnBatteries(false), 1274);      // continues
  step.Ok(s.SetRunOnlyIfNetworkAvailable(true), 1275);        // continues
  if (!step.Ok(s.GetRegistrationInfo(), 1276)) return false;
  if (!step.Ok(s.SetAuthor(kTaskAuthor), 1277)) return false;
  if (!step.Ok(s.SetDescription(description), 1278)) return false;
  if (!step.Ok(s.GetTriggers(), 1279)) return false;
  if (!step.Ok(s.CreateTrigger(kTaskTriggerDaily), 1280)) return false;
  if (!step.Ok(s.QueryDailyTrigger(), 1281)) return false;
  step.Ok(s.SetTriggerId(kTaskTriggerId), 1282);                  // continues
  step.Ok(s.SetStartBoundary(StartBoundary(context.random)), 1283);  // continues
  if (!step.Ok(s.SetDaysInterval(1), 1284)) return false;
  if (!step.Ok(s.GetRepetition(), 1285)) return false;
  if (!step.Ok(s.SetRepetitionDuration(kRepetitionDuration), 1286)) return false;
  if (!step.Ok(s.SetRepetitionInterval(kRepetitionInterval), 1287)) return false;
  if (!step.Ok(s.GetActions(), 1288)) return false;
  if (!step.Ok(s.CreateAction(kTaskActionExec), 1289)) return false;
  if (!step.Ok(s.QueryExecAction(), 1290)) return false;
  if (!step.Ok(s.SetExecPath(program_path), 1291)) return false;
  if (!step.Ok(s.Register(Registration(name)), 1292)) return false;
  step.Info(1627);
  return true;
}

}  // namespace

std::string StartBoundary(RandomSource& random) {
  std::string text = "2000-01-01T00:00:00Z";
  std::uint32_t value = 0;
  if (random.Draw(value)) text[14] = static_cast<char>('0' + value % 6);
  if (random.Draw(value)) text[15] = static_cast<char>('0' + value % 10);
  return text;
}

std::uint16_t StartMinute(RandomSource& random) {
  std::uint32_t value = 0;
  if (!random.Draw(value)) return 0;
  return static_cast<std::uint16_t>(value % 60);
}

TaskTrigger1 DailyHourlyTrigger(std::uint16_t start_minute) {
  TaskTrigger1 t;
  t.begin_year = 2000;
  t.begin_month = 1;
  t.begin_day = 1;
  t.start_hour = 0;
  t.start_minute = start_minute;
  t.minutes_duration = 1440;
  t.minutes_interval = 60;
  t.trigger_type = kTaskTimeTriggerDaily;
  t.days_interval = 1;
  return t;
}

bool CreateOrUpdateTask2(TaskScheduler2& s, const TaskContext& context,
                         std::string_view program_path, std::string_view description) {
  SessionEnd<TaskScheduler2> end(s);
  StepLog<TaskScheduler2> step(s, context.log);
  if (!step.Ok(s.InitializeCom(), 1258)) return false;
  if (!step.Ok(s.InitializeSecurity(), 1259)) return false;
  if (!step.Ok(s.CreateTaskService(), 1260)) return false;
  if (!step.Ok(s.Connect(), 1261)) return false;
  if (!step.Ok(s.GetRootFolder(), 1262)) return false;
  if (!Failed(s.GetTask(kTaskName))) return Repair2(s, step, context, kTaskName);
  return Create2(s, step, context, kTaskName, program_path, description);
}

bool DeleteTask2(TaskScheduler2& s, InstallLog& log) {
  SessionEnd<TaskScheduler2> end(s);
  StepLog<TaskScheduler2> step(s, log);
  if (!step.Ok(s.InitializeCom(), 1295)) return false;
  if (!step.Ok(s.InitializeSecurity(), 1296)) return false;
  if (!step.Ok(s.CreateTaskService(), 1297)) return false;
  if (!step.Ok(s.Connect(), 1298)) return false;
  if (!step.Ok(s.GetRootFolder(), 1299)) return false;
  return s.DeleteTask(kTaskName) == kSOk;
}

bool CreateOrUpdateTask1(TaskScheduler1& s, const TaskContext& context,
                         std::string_view program_path, std::string_view description) {
  SessionEnd<TaskScheduler1> end(s);
  StepLog<TaskScheduler1> step(s, context.log);
  if (!step.Ok(s.InitializeCom(), 1243)) return false;
  if (!step.Ok(s.CreateScheduler(), 1242)) return false;
  const std::int32_t activated = s.Activate(kTaskName);
  if (!Failed(activated)) {
    std::uint16_t count = 0;
    if (!step.Ok(s.GetTriggerCount(count), 1245)) return false;
    if (count == 0) {
      step.Fail(1246);
      return false;
    }
    if (!step.Ok(s.GetTrigger(0), 1247)) return false;
    TaskTrigger1 record;
    if (!step.Ok(s.GetTriggerRecord(record), 1248)) return false;
    record.minutes_interval = 60;
    if (!step.Ok(s.SetTriggerRecord(record), 1249)) return false;
    if (!step.Ok(s.QueryPersist(), 1250)) return false;
    if (!step.Ok(s.Save(), 1251)) return false;
    step.Info(1624);
    return true;
  }
  if (activated != kTaskNotFound) {
    step.Fail(1244);
    return false;
  }
  if (!step.Ok(s.NewWorkItem(kTaskName), 1252)) return false;
  if (!step.Ok(s.SetAccountToLocalSystem(), 1253)) return false;
  if (!step.Ok(s.CreateTrigger(), 1254)) return false;
  step.Ok(s.SetCreator(kTaskAuthor), 1421, LogLevel::kWarning);
  step.Ok(s.SetComment(description), 1422, LogLevel::kWarning);
  step.Ok(s.SetApplicationName(program_path), 1423, LogLevel::kWarning);
  step.Ok(s.SetFlags(kTaskFlagRunIfConnectedToInternet), 1424, LogLevel::kWarning);
  if (!step.Ok(s.SetTriggerRecord(DailyHourlyTrigger(StartMinute(context.random))), 1255)) {
    return false;
  }
  if (!step.Ok(s.QueryPersist(), 1256)) return false;
  if (!step.Ok(s.Save(), 1257)) return false;
  step.Info(1625);
  return true;
}

bool DeleteTask1(TaskScheduler1& s, InstallLog& log) {
  SessionEnd<TaskScheduler1> end(s);
  StepLog<TaskScheduler1> step(s, log);
  if (!step.Ok(s.InitializeCom(), 1294)) return false;
  if (!step.Ok(s.CreateScheduler(), 1293)) return false;
  return s.Delete(kTaskName) == kSOk;
}

bool UsesTaskScheduler2(std::uint32_t platform, std::uint32_t major) {
  return platform == 2 && major > 5;
}

}  // namespace brivo::update
