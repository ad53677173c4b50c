#pragma once
// The hourly "Velmont Brivo Player Updater" task: create or repair it, delete it. The steps are
// written against two small adapters, one per Task Scheduler interface generation, so every
// failing step and its event code can be driven without a scheduler. Each adapter call is one
// scheduler call; the adapter keeps the objects a step obtains for the steps after it and
// releases them (and uninitialises COM) in End().
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "update/core/install_log.h"

namespace brivo::update {

inline constexpr std::string_view kTaskName = "Velmont Brivo Player Updater";
inline constexpr std::string_view kTaskAuthor = "Velmont";
inline constexpr std::string_view kTaskTriggerId = "UpdateTrigger";
inline constexpr std::string_view kTaskUser = "SYSTEM";
inline constexpr std::string_view kRepetitionInterval = "PT1H";
inline constexpr std::string_view kRepetitionDuration = "P1D";

// TASK_COMPATIBILITY, named as the SDK names it (taskschd.h); the adapter checks each value
// against the SDK's own enumerator.
enum TaskCompatibility : std::int32_t {
  kTaskCompatibilityAt = 0,    // TASK_COMPATIBILITY_AT
  kTaskCompatibilityV1 = 1,    // TASK_COMPATIBILITY_V1
  kTaskCompatibilityV2 = 2,    // TASK_COMPATIBILITY_V2
  kTaskCompatibilityV2_1 = 3,  // TASK_COMPATIBILITY_V2_1
};

// Task Scheduler 2.0 enumeration values the procedures pass.
inline constexpr std::int32_t kTaskTriggerDaily = 2;
inline constexpr std::int32_t kTaskActionExec = 0;
inline constexpr std::int32_t kTaskCreateOrUpdate = 6;
inline constexpr std::int32_t kTaskLogonInteractiveToken = 3;

// How a 2.0 definition is registered.
struct TaskRegistration {
  std::string_view name;
  std::int32_t flags;       // TASK_CREATION
  std::string_view user;
  std::int32_t logon_type;  // TASK_LOGON_TYPE; no password, empty security descriptor
};

// HRESULT values the procedures look at.
inline constexpr std::int32_t kSOk = 0;
inline constexpr std::int32_t kTaskNotFound = static_cast<std::int32_t>(0x80070002u);

// A failed HRESULT (negative); S_OK and S_FALSE count as success.
inline bool Failed(std::int32_t hr) { return hr < 0; }

// Draws from the system's cryptographic random source; false when the draw failed.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual bool Draw(std::uint32_t& value) = 0;
};

// "2000-01-01T00:MM:00Z": tens digit of MM from one draw mod 6, units from another mod 10;
// a digit whose draw fails stays 0.
std::string StartBoundary(RandomSource& random);
// 0-59 for the 1.0 trigger; 0 when the draw fails.
std::uint16_t StartMinute(RandomSource& random);

// The operations of the Task Scheduler 2.0 interfaces the procedures use.
class TaskScheduler2 {
 public:
  virtual ~TaskScheduler2() = default;
  virtual std::int32_t InitializeCom() = 0;        // multithreaded
  virtual std::int32_t InitializeSecurity() = 0;   // packet privacy, impersonate
  virtual std::int32_t CreateTaskService() = 0;        // ITaskService, in-process
  virtual std::int32_t Connect() = 0;              // local, four empty arguments
  virtual std::int32_t GetRootFolder() = 0;        // "\"
  virtual std::int32_t GetTask(std::string_view name) = 0;
  virtual std::int32_t DeleteTask(std::string_view name) = 0;
  // The registered task's definition, or a new one from the service.
  virtual std::int32_t GetDefinition() = 0;
  virtual std::int32_t NewDefinition() = 0;
  // Settings of the definition.
  virtual std::int32_t GetSettings() = 0;
  virtual std::int32_t SetStartWhenAvailable(bool value) = 0;
  virtual std::int32_t SetCompatibility(std::int32_t compatibility) = 0;
  virtual std::int32_t SetDisallowStartIfOnBatteries(bool value) = 0;
  virtual std::int32_t SetRunOnlyIfNetworkAvailable(bool value) = 0;
  // Registration information.
  virtual std::int32_t GetRegistrationInfo() = 0;
  virtual std::int32_t SetAuthor(std::string_view author) = 0;
  virtual std::int32_t SetDescription(std::string_view description) = 0;
  // Triggers: the collection, its count, trigger `index` (1-based) or a new daily trigger.
  virtual std::int32_t GetTriggers() = 0;
  virtual std::int32_t GetTriggerCount(std::int32_t& count) = 0;
  virtual std::int32_t GetTrigger(std::int32_t index) = 0;
  virtual std::int32_t CreateTrigger(std::int32_t type) = 0;
  virtual std::int32_t QueryDailyTrigger() = 0;
  virtual std::int32_t SetTriggerId(std::string_view id) = 0;
  virtual std::int32_t SetStartBoundary(std::string_view boundary) = 0;
  virtual std::int32_t SetDaysInterval(std::int16_t days) = 0;
  virtual std::int32_t GetRepetition() = 0;
  virtual std::int32_t SetRepetitionDuration(std::string_view duration) = 0;
  virtual std::int32_t SetRepetitionInterval(std::string_view interval) = 0;
  // Actions.
  virtual std::int32_t GetActions() = 0;
  virtual std::int32_t CreateAction(std::int32_t type) = 0;
  virtual std::int32_t QueryExecAction() = 0;
  virtual std::int32_t SetExecPath(std::string_view path) = 0;
  virtual std::int32_t Register(const TaskRegistration& registration) = 0;
  // Releases every object obtained and uninitialises COM if it was initialised.
  virtual void End() = 0;
  // GetLastError right after the last call.
  virtual std::uint32_t LastError() = 0;
};

// The TASK_TRIGGER record of the 1.0 interfaces, field for field (all other fields 0).
struct TaskTrigger1 {
  std::uint16_t begin_year = 0, begin_month = 0, begin_day = 0;
  std::uint16_t end_year = 0, end_month = 0, end_day = 0;
  std::uint16_t start_hour = 0, start_minute = 0;
  std::uint32_t minutes_duration = 0, minutes_interval = 0, flags = 0;
  std::int32_t trigger_type = 0;  // TASK_TRIGGER_TYPE
  std::uint16_t days_interval = 0;
  friend bool operator==(const TaskTrigger1&, const TaskTrigger1&) = default;
};
inline constexpr std::int32_t kTaskTimeTriggerDaily = 1;
inline constexpr std::uint32_t kTaskFlagRunIfConnectedToInternet = 0x400;

// The record a new 1.0 task gets: 1 January 2000 at 00:minute, every day, hourly for a day.
TaskTrigger1 DailyHourlyTrigger(std::uint16_t start_minute);

// The operations of the Task Scheduler 1.0 interfaces the procedures use.
class TaskScheduler1 {
 public:
  virtual ~TaskScheduler1() = default;
  virtual std::int32_t InitializeCom() = 0;
  virtual std::int32_t CreateScheduler() = 0;  // ITaskScheduler, in-process
  virtual std::int32_t Activate(std::string_view name) = 0;
  virtual std::int32_t Delete(std::string_view name) = 0;
  virtual std::int32_t NewWorkItem(std::string_view name) = 0;
  virtual std::int32_t SetAccountToLocalSystem() = 0;  // empty account name, no password
  virtual std::int32_t GetTriggerCount(std::uint16_t& count) = 0;
  virtual std::int32_t GetTrigger(std::uint16_t index) = 0;
  virtual std::int32_t CreateTrigger() = 0;
  virtual std::int32_t GetTriggerRecord(TaskTrigger1& record) = 0;
  virtual std::int32_t SetTriggerRecord(const TaskTrigger1& record) = 0;
  virtual std::int32_t SetCreator(std::string_view creator) = 0;
  virtual std::int32_t SetComment(std::string_view comment) = 0;
  virtual std::int32_t SetApplicationName(std::string_view path) = 0;
  virtual std::int32_t SetFlags(std::uint32_t flags) = 0;
  virtual std::int32_t QueryPersist() = 0;
  virtual std::int32_t Save() = 0;
  virtual void End() = 0;
  virtual std::uint32_t LastError() = 0;
};

// What the procedures need besides the scheduler.
struct TaskContext {
  InstallLog& log;
  RandomSource& random;
  // Standard output (the StartWhenAvailable failure message).
  std::function<void(std::string_view)> console;
};

// Create or repair the task so it runs `program_path`; `description` is string 110.
bool CreateOrUpdateTask2(TaskScheduler2& scheduler, const TaskContext& context,
                         std::string_view program_path, std::string_view description);
bool CreateOrUpdateTask1(TaskScheduler1& scheduler, const TaskContext& context,
                         std::string_view program_path, std::string_view description);
// True exactly when the scheduler reports the task deleted (S_OK).
bool DeleteTask2(TaskScheduler2& scheduler, InstallLog& log);
bool DeleteTask1(TaskScheduler1& scheduler, InstallLog& log);

// 2.0 on Windows NT 6.0 and later (platform VER_PLATFORM_WIN32_NT, major above 5).
bool UsesTaskScheduler2(std::uint32_t platform, std::uint32_t major);

}  // namespace brivo::update
