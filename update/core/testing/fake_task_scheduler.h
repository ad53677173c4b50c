/*
 * Two fakes stand in for the two scheduler interfaces, TaskScheduler2 and TaskScheduler1. Each
 * gives a test the same surface: a public store of tasks by name to seed and inspect, a calls log,
 * fail_at and fail_with to pick one call by name and the value it fails with, and last_error for
 * LastError. Between the calls that build a task, each fake keeps private state: the definition
 * being edited in working_ and an optional trigger position in trigger_. FakeRandom serves a
 * queued sequence of draws to a RandomSource.
 */
#pragma once
// Task schedulers in memory: a store of registered tasks, a record of every call, and a
// failure injected at any named call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "update/core/scheduled_task.h"

namespace brivo::update::testing {

// One trigger, with a field for each value the trigger methods of FakeTaskScheduler2 take, in the
// same types: the int32 of CreateTrigger, the int16 of SetDaysInterval, and strings for the rest.
struct FakeTrigger2 {
  std::int32_t type = 0;
  std::string id;
  std::string start_boundary;
  std::int16_t days_interval = 0;
  std::string repetition_duration;
  std::string repetition_interval;
};

// A task definition with a field for each settings, registration-info and action setter of
// FakeTaskScheduler2, in that setter's type; action_types and exec_paths hold the types that
// CreateAction and SetExecPath take.
struct FakeTask2 {
  bool start_when_available = false;
  std::int32_t compatibility = kTaskCompatibilityV2;  // the scheduler's default for a new task
  // Defaults to true, so a default-constructed task already disallows starting on batteries.
  bool disallow_start_if_on_batteries = true;
  bool run_only_if_network_available = false;
  std::string author;
  std::string description;
  std::vector<FakeTrigger2> triggers;
  std::vector<std::int32_t> action_types;
  std::vector<std::string> exec_paths;
  // How it was registered.
  std::int32_t flags = 0;
  std::string user;
  std::int32_t logon_type = 0;
};

class FakeTaskScheduler2 : public TaskScheduler2 {
 public:
  std::map<std::string, FakeTask2> store;  // registered tasks by name
  std::vector<std::string> calls;          // "Name" or "Name argument", in order
  std::string fail_at;                     // the call (its name) that fails
  // The literal is cast because it exceeds INT32_MAX; stored as an int32 it is negative, as
  // HRESULT failure codes are.
  std::int32_t fail_with = static_cast<std::int32_t>(0x80004005u);  // E_FAIL
  // LastError returns this field directly, so a test sets the error number that a caller reads.
  std::uint32_t last_error = 1722;
  int ends = 0;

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
  std::uint32_t LastError() override { return last_error; }

 private:
  // The argument defaults to empty, which matches the bare "Name" form of a calls entry.
  std::int32_t Call(const std::string& name, const std::string& argument = {});
  FakeTrigger2* Trigger();

  std::optional<std::string> found_;  // name of the task GetTask found
  FakeTask2 working_;                 // the definition being edited
  // Being optional, a held position of 0 stays distinct from holding no position at all.
  std::optional<std::size_t> trigger_;
};

struct FakeTask1 {
  // Starts as "unset" rather than empty, so a test can tell an account left at its default from
  // one that was set to an empty name.
  std::string account = "unset";
  std::string creator;
  std::string comment;
  std::string application;
  std::uint32_t flags = 0;
  // Held as the interface's own TaskTrigger1 records, the type that GetTriggerRecord and
  // SetTriggerRecord exchange.
  std::vector<TaskTrigger1> triggers;
};

class FakeTaskScheduler1 : public TaskScheduler1 {
 public:
  std::map<std::string, FakeTask1> store;  // saved tasks by name
  std::vector<std::string> calls;
  std::string fail_at;
  std::int32_t fail_with = static_cast<std::int32_t>(0x80004005u);
  std::uint32_t last_error = 1722;
  int ends = 0;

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
  std::uint32_t LastError() override { return last_error; }

 private:
  std::int32_t Call(const std::string& name, const std::string& argument = {});

  std::string name_;
  FakeTask1 working_;
  std::optional<std::size_t> trigger_;
};

// Hands out the given values in turn; fails once they run out (or for every draw marked false).
class FakeRandom : public RandomSource {
 public:
  // A disengaged entry stands for a failing draw; next is the index of the draw to hand out.
  std::vector<std::optional<std::uint32_t>> values;
  std::size_t next = 0;
  bool Draw(std::uint32_t& value) override;
};

}  // namespace brivo::update::testing
