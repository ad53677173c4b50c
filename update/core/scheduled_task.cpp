/*
 * Creates, repairs or deletes the hourly update task through one of two scheduler adapters,
 * logging an event code for each failing step. Every public procedure first puts a SessionEnd and
 * a StepLog on the stack, so End runs on every return and each failure is logged with the
 * adapter's LastError. The 2.0 path looks the task up and then either repairs the first trigger's
 * repetition and the settings (Repair2) or builds and registers a full definition (Create2). The
 * 1.0 path does the same with Activate and a TASK_TRIGGER record. Steps stop at the first failure,
 * except the ones marked as continuing, which only log.
 */
#include "update/core/scheduled_task.h"

#include <cstdio>

#include "update/core/event_codes.h"

namespace brivo::update {
namespace {

// Ends the scheduler session (objects, COM) on every path out of a procedure.
template <typename Scheduler>
class SessionEnd {
 public:
  explicit SessionEnd(Scheduler& s) : s_(s) {}
  // Holds only a reference; End runs when the procedure returns, after its result has been
  // computed.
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
    // LastError is read when the entry is logged, so Ok must wrap the step's own call; a check
    // with no call of its own, such as the trigger-count test, reports the error left by the
    // previous call.
    log_.Write(level, EventText(code, s_.LastError()));
  }
  void Info(std::int32_t code) { log_.Write(LogLevel::kInfo, EventText(code)); }

 private:
  Scheduler& s_;
  InstallLog& log_;
};

// Both 2.0 paths register with the same creation flags, SYSTEM user and interactive-token logon
// type.
TaskRegistration Registration(std::string_view name) {
  return TaskRegistration{name, kTaskCreateOrUpdate, kTaskUser, kTaskLogonInteractiveToken};
}

// Shared by the repair and the creation: StartWhenAvailable has no log code of its own.
bool PutStartWhenAvailable(TaskScheduler2& s, const TaskContext& context) {
  const std::int32_t hr = s.SetStartWhenAvailable(true);
  if (!Failed(hr)) return true;
  // This text goes to the console rather than the install log, with the HRESULT as bare lowercase
  // hex: 0x80004001 prints as 80004001.
  char text[64];
  std::snprintf(text, sizeof text, "\nCannot put setting information: %x",
                static_cast<unsigned>(hr));
  if (context.console) context.console(text);
  return false;
}

bool Repair2(TaskScheduler2& s, StepLog<TaskScheduler2>& step, const TaskContext& context,
             std::string_view name) {
  // Repair keeps the stored actions, description and start boundary; it rewrites only the first
  // trigger's repetition interval and the settings, then registers again.
  if (!step.Ok(s.GetDefinition(), kTask2DefinitionReadFailed)) return false;
  if (!step.Ok(s.GetTriggers(), kTask2TriggersReadFailed)) return false;
  std::int32_t count = 0;
  if (!step.Ok(s.GetTriggerCount(count), kTask2TriggerCountFailed)) return false;
  // A task with no triggers is left untouched and the procedure fails.
  if (count <= 0) {
    step.Fail(kTask2NoTrigger);
    return false;
  }
  // The 2.0 trigger collection is 1-based, so index 1 is the first trigger.
  if (!step.Ok(s.GetTrigger(1), kTask2TriggerReadFailed)) return false;
  if (!step.Ok(s.GetRepetition(), kTask2RepetitionReadFailed)) return false;
  if (!step.Ok(s.SetRepetitionInterval(kRepetitionInterval), kTask2RepetitionIntervalFailed)) {
    return false;
  }
  if (!step.Ok(s.GetSettings(), kTask2SettingsReadFailed)) return false;
  if (!PutStartWhenAvailable(s, context)) return false;
  // A compatibility failure is logged, but registration still goes ahead.
  step.Ok(s.SetCompatibility(kTaskCompatibilityV2), kTask2CompatibilityFailed);  // continues
  if (!step.Ok(s.Register(Registration(name)), kTask2RepairRegisterFailed)) return false;
  step.Info(kTask2Repaired);
  return true;
}

bool Create2(TaskScheduler2& s, StepLog<TaskScheduler2>& step, const TaskContext& context,
             std::string_view name, std::string_view program_path,
             std::string_view description) {
  // A new definition gets its settings, registration info, one daily trigger and one exec action;
  // nothing is stored unless Register succeeds.
  if (!step.Ok(s.NewDefinition(), kTask2NewDefinitionFailed)) return false;
  if (!step.Ok(s.GetSettings(), kTask2SettingsReadFailed)) return false;
  if (!PutStartWhenAvailable(s, context)) return false;
  step.Ok(s.SetCompatibility(kTaskCompatibilityV2), kTask2CompatibilityFailed);  // continues
  // The battery, network, trigger-id and start-boundary steps only log on failure; the task still
  // registers without that property.
  step.Ok(s.SetDisallowStartIfOnBatteries(false), kTask2BatteriesSettingFailed);  // continues
  step.Ok(s.SetRunOnlyIfNetworkAvailable(true), kTask2NetworkSettingFailed);  // continues
  if (!step.Ok(s.GetRegistrationInfo(), kTask2RegistrationInfoFailed)) return false;
  if (!step.Ok(s.SetAuthor(kTaskAuthor), kTask2AuthorFailed)) return false;
  if (!step.Ok(s.SetDescription(description), kTask2DescriptionFailed)) return false;
  if (!step.Ok(s.GetTriggers(), kTask2NewTriggersReadFailed)) return false;
  if (!step.Ok(s.CreateTrigger(kTaskTriggerDaily), kTask2DailyTriggerCreateFailed)) return false;
  if (!step.Ok(s.QueryDailyTrigger(), kTask2DailyTriggerQueryFailed)) return false;
  step.Ok(s.SetTriggerId(kTaskTriggerId), kTask2TriggerIdFailed);  // continues
  step.Ok(s.SetStartBoundary(StartBoundary(context.random)),
          kTask2StartBoundaryFailed);  // continues
  // A daily trigger repeated every hour (PT1H) for a day (P1D) makes the task run hourly.
  if (!step.Ok(s.SetDaysInterval(1), kTask2DaysIntervalFailed)) return false;
  if (!step.Ok(s.GetRepetition(), kTask2NewRepetitionReadFailed)) return false;
  if (!step.Ok(s.SetRepetitionDuration(kRepetitionDuration), kTask2RepetitionDurationFailed)) {
    return false;
  }
  if (!step.Ok(s.SetRepetitionInterval(kRepetitionInterval), kTask2NewRepetitionIntervalFailed)) {
    return false;
  }
  if (!step.Ok(s.GetActions(), kTask2ActionsReadFailed)) return false;
  if (!step.Ok(s.CreateAction(kTaskActionExec), kTask2ExecActionCreateFailed)) return false;
  if (!step.Ok(s.QueryExecAction(), kTask2ExecActionQueryFailed)) return false;
  if (!step.Ok(s.SetExecPath(program_path), kTask2ExecPathFailed)) return false;
  if (!step.Ok(s.Register(Registration(name)), kTask2NewRegisterFailed)) return false;
  step.Info(kTask2Registered);
  return true;
}

}  // namespace

std::string StartBoundary(RandomSource& random) {
  // Indexes 14 and 15 are the two minute digits of this fixed template.
  std::string text = "2000-01-01T00:00:00Z";
  std::uint32_t value = 0;
  // Tens mod 6 and units mod 10 keep the minute within 00-59; draws 3 and 7 give "00:37:00". A
  // failed draw leaves its digit at 0.
  if (random.Draw(value)) text[14] = static_cast<char>('0' + value % 6);
  if (random.Draw(value)) text[15] = static_cast<char>('0' + value % 10);
  return text;
}

std::uint16_t StartMinute(RandomSource& random) {
  std::uint32_t value = 0;
  if (!random.Draw(value)) return 0;
  // A draw of 125 gives minute 5.
  return static_cast<std::uint16_t>(value % 60);
}

TaskTrigger1 DailyHourlyTrigger(std::uint16_t start_minute) {
  TaskTrigger1 t;
  t.begin_year = 2000;
  t.begin_month = 1;
  t.begin_day = 1;
  t.start_hour = 0;
  t.start_minute = start_minute;
  // A 1440-minute duration with a 60-minute interval fires every hour of each day, starting at
  // 00:start_minute.
  t.minutes_duration = 1440;
  t.minutes_interval = 60;
  t.trigger_type = kTaskTimeTriggerDaily;
  t.days_interval = 1;
  return t;
}

bool CreateOrUpdateTask2(TaskScheduler2& s, const TaskContext& context,
                         std::string_view program_path, std::string_view description) {
  // Declared first, so it is destroyed last, after the StepLog; End also runs when COM
  // initialisation itself failed.
  SessionEnd<TaskScheduler2> end(s);
  StepLog<TaskScheduler2> step(s, context.log);
  if (!step.Ok(s.InitializeCom(), kTask2ComInitFailed)) return false;
  if (!step.Ok(s.InitializeSecurity(), kTask2ComSecurityFailed)) return false;
  if (!step.Ok(s.CreateTaskService(), kTask2ServiceCreateFailed)) return false;
  if (!step.Ok(s.Connect(), kTask2ConnectFailed)) return false;
  if (!step.Ok(s.GetRootFolder(), kTask2RootFolderFailed)) return false;
  // Any failure from GetTask, not only not-found, leads to creating a new task.
  if (!Failed(s.GetTask(kTaskName))) return Repair2(s, step, context, kTaskName);
  return Create2(s, step, context, kTaskName, program_path, description);
}

bool DeleteTask2(TaskScheduler2& s, InstallLog& log) {
  SessionEnd<TaskScheduler2> end(s);
  StepLog<TaskScheduler2> step(s, log);
  if (!step.Ok(s.InitializeCom(), kTask2DeleteComInitFailed)) return false;
  if (!step.Ok(s.InitializeSecurity(), kTask2DeleteComSecurityFailed)) return false;
  if (!step.Ok(s.CreateTaskService(), kTask2DeleteServiceCreateFailed)) return false;
  if (!step.Ok(s.Connect(), kTask2DeleteConnectFailed)) return false;
  if (!step.Ok(s.GetRootFolder(), kTask2DeleteRootFolderFailed)) return false;
  // Only S_OK counts as deleted; a failing DeleteTask, a missing task included, returns false
  // without a log entry.
  return s.DeleteTask(kTaskName) == kSOk;
}

bool CreateOrUpdateTask1(TaskScheduler1& s, const TaskContext& context,
                         std::string_view program_path, std::string_view description) {
  SessionEnd<TaskScheduler1> end(s);
  StepLog<TaskScheduler1> step(s, context.log);
  if (!step.Ok(s.InitializeCom(), kTask1ComInitFailed)) return false;
  if (!step.Ok(s.CreateScheduler(), kTask1SchedulerCreateFailed)) return false;
  // Activate's result picks the path: success repairs, kTaskNotFound creates, and any other
  // failure stops with kTask1OpenFailed.
  const std::int32_t activated = s.Activate(kTaskName);
  if (!Failed(activated)) {
    std::uint16_t count = 0;
    if (!step.Ok(s.GetTriggerCount(count), kTask1TriggerCountFailed)) return false;
    if (count == 0) {
      step.Fail(kTask1NoTrigger);
      return false;
    }
    // The 1.0 trigger index is 0-based.
    if (!step.Ok(s.GetTrigger(0), kTask1TriggerReadFailed)) return false;
    TaskTrigger1 record;
    if (!step.Ok(s.GetTriggerRecord(record), kTask1TriggerRecordReadFailed)) return false;
    // Only the interval is renewed; the start date, minute and duration stay as stored.
    record.minutes_interval = 60;
    if (!step.Ok(s.SetTriggerRecord(record), kTask1TriggerRecordWriteFailed)) return false;
    if (!step.Ok(s.QueryPersist(), kTask1PersistFailed)) return false;
    if (!step.Ok(s.Save(), kTask1SaveFailed)) return false;
    step.Info(kTask1Repaired);
    return true;
  }
  if (activated != kTaskNotFound) {
    step.Fail(kTask1OpenFailed);
    return false;
  }
  if (!step.Ok(s.NewWorkItem(kTaskName), kTask1NewWorkItemFailed)) return false;
  if (!step.Ok(s.SetAccountToLocalSystem(), kTask1AccountSetFailed)) return false;
  if (!step.Ok(s.CreateTrigger(), kTask1NewTriggerFailed)) return false;
  // These four steps only warn: a failure leaves that property unset and creation goes on.
  step.Ok(s.SetCreator(kTaskAuthor), kTask1CreatorFailed, LogLevel::kWarning);
  step.Ok(s.SetComment(description), kTask1CommentFailed, LogLevel::kWarning);
  step.Ok(s.SetApplicationName(program_path), kTask1ApplicationNameFailed, LogLevel::kWarning);
  step.Ok(s.SetFlags(kTaskFlagRunIfConnectedToInternet), kTask1FlagsFailed, LogLevel::kWarning);
  // A new task takes one random draw for its minute; a repair takes none.
  if (!step.Ok(s.SetTriggerRecord(DailyHourlyTrigger(StartMinute(context.random))),
               kTask1NewTriggerRecordWriteFailed)) {
    return false;
  }
  if (!step.Ok(s.QueryPersist(), kTask1NewPersistFailed)) return false;
  if (!step.Ok(s.Save(), kTask1NewSaveFailed)) return false;
  step.Info(kTask1Created);
  return true;
}

bool DeleteTask1(TaskScheduler1& s, InstallLog& log) {
  SessionEnd<TaskScheduler1> end(s);
  StepLog<TaskScheduler1> step(s, log);
  if (!step.Ok(s.InitializeCom(), kTask1DeleteComInitFailed)) return false;
  if (!step.Ok(s.CreateScheduler(), kTask1DeleteSchedulerCreateFailed)) return false;
  // Deletion is not logged; only S_OK yields true.
  return s.Delete(kTaskName) == kSOk;
}

// Platform 2 with major 6 or above uses 2.0; major 5 stays on the 1.0 path.
bool UsesTaskScheduler2(std::uint32_t platform, std::uint32_t major) {
  return platform == 2 && major > 5;
}

}  // namespace brivo::update
