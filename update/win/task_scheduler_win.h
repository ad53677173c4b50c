#pragma once
// The Task Scheduler COM interfaces behind the scheduled-task adapters, the system random
// source, and the updater-task operations the command line calls.
#include <string>
#include <string_view>

#include "update/core/install_log.h"
#include "update/core/scheduled_task.h"

namespace brivo::update::win {

// Task Scheduler 2.0 (ITaskService and the objects reached from it). One instance per
// operation: End() releases every object and uninitialises COM.
class ComTaskScheduler2 final : public TaskScheduler2 {
 public:
  ComTaskScheduler2();
  ~ComTaskScheduler2() override;
  ComTaskScheduler2(const ComTaskScheduler2&) = delete;
  ComTaskScheduler2& operator=(const ComTaskScheduler2&) = delete;

  std::int32_t InitializeCom() override;
  std::int32_t InitializeSecurity() override;
  std::int32_t CreateTaskService() override;
  std::int32_t Connect() override;
  std::int32_t GetRootFolder() override;
  std::int32_t GetTask(std::string_view name) override;
  std::int32_t DeleteTask(std::string_view name) override;
  std::int32_t GetDefinition() override;
  std::int32_t NewDefinition() override;
  std::int32_t GetSettings() override;
  std::int32_t SetStartWhenAvailable(bool value) override;
  std::int32_t SetCompatibility(std::int32_t compatibility) override;
  std::int32_t SetDisallowStartIfOnBatteries(bool value) override;
  std::int32_t SetRunOnlyIfNetworkAvailable(bool value) override;
  std::int32_t GetRegistrationInfo() override;
  std::int32_t SetAuthor(std::string_view author) override;
  std::int32_t SetDescription(std::string_view description) override;
  std::int32_t GetTriggers() override;
  std::int32_t GetTriggerCount(std::int32_t& count) override;
  std::int32_t GetTrigger(std::int32_t index) override;
  std::int32_t CreateTrigger(std::int32_t type) override;
  std::int32_t QueryDailyTrigger() override;
  std::int32_t SetTriggerId(std::string_view id) override;
  std::int32_t SetStartBoundary(std::string_view boundary) override;
  std::int32_t SetDaysInterval(std::int16_t days) override;
  std::int32_t GetRepetition() override;
  std::int32_t SetRepetitionDuration(std::string_view duration) override;
  std::int32_t SetRepetitionInterval(std::string_view interval) override;
  std::int32_t GetActions() override;
  std::int32_t CreateAction(std::int32_t type) override;
  std::int32_t QueryExecAction() override;
  std::int32_t SetExecPath(std::string_view path) override;
  std::int32_t Register(const TaskRegistration& registration) override;
  void End() override;
  std::uint32_t LastError() override;

 private:
  struct Objects;
  Objects* o_;
  bool com_initialized_ = false;
};

// Task Scheduler 1.0 (ITaskScheduler, ITask, ITaskTrigger).
class ComTaskScheduler1 final : public TaskScheduler1 {
 public:
  ComTaskScheduler1();
  ~ComTaskScheduler1() override;
  ComTaskScheduler1(const ComTaskScheduler1&) = delete;
  ComTaskScheduler1& operator=(const ComTaskScheduler1&) = delete;

  std::int32_t InitializeCom() override;
  std::int32_t CreateScheduler() override;
  std::int32_t Activate(std::string_view name) override;
  std::int32_t Delete(std::string_view name) override;
  std::int32_t NewWorkItem(std::string_view name) override;
  std::int32_t SetAccountToLocalSystem() override;
  std::int32_t GetTriggerCount(std::uint16_t& count) override;
  std::int32_t GetTrigger(std::uint16_t index) override;
  std::int32_t CreateTrigger() override;
  std::int32_t GetTriggerRecord(TaskTrigger1& record) override;
  std::int32_t SetTriggerRecord(const TaskTrigger1& record) override;
  std::int32_t SetCreator(std::string_view creator) override;
  std::int32_t SetComment(std::string_view comment) override;
  std::int32_t SetApplicationName(std::string_view path) override;
  std::int32_t SetFlags(std::uint32_t flags) override;
  std::int32_t QueryPersist() override;
  std::int32_t Save() override;
  void End() override;
  std::uint32_t LastError() override;

 private:
  struct Objects;
  Objects* o_;
  bool com_initialized_ = false;
};

// CryptGenRandom on a verification-only context (present on every Windows the service runs on),
// acquired on the first draw and released with the object.
class SystemRandom final : public RandomSource {
 public:
  SystemRandom() = default;
  ~SystemRandom() override;
  SystemRandom(const SystemRandom&) = delete;
  SystemRandom& operator=(const SystemRandom&) = delete;
  bool Draw(std::uint32_t& value) override;

 private:
  std::uintptr_t provider_ = 0;  // HCRYPTPROV
};

// Which generation this Windows has, from GetVersionExW.
bool SystemUsesTaskScheduler2();

// The updater task for `program_path`, on the process's install log and standard output; the
// description is string 110 of the program (or "MISSING LOCALIZATION").
bool CreateOrUpdateUpdaterTask(const std::wstring& program_path);
bool DeleteUpdaterTask();

}  // namespace brivo::update::win
