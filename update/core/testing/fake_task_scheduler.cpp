/*
 * In-memory task schedulers and a scripted random source for tests. Each scheduler method passes
 * its name, and an argument if any, to Call, which logs them and returns fail_with for the step
 * named fail_at; a method changes state only after that check passes. FakeTaskScheduler2 edits
 * working_, which is a copy loaded by GetDefinition after GetTask sets found_, or a fresh one from
 * NewDefinition. Triggers are picked through trigger_, and Register copies working_ into store.
 * FakeTaskScheduler1 loads working_ with Activate or NewWorkItem and writes it back under name_ on
 * Save.
 */
#include "update/core/testing/fake_task_scheduler.h"

namespace brivo::update::testing {
namespace {
// Returned when a trigger index is out of range.
constexpr std::int32_t kInvalidArg = static_cast<std::int32_t>(0x80070057u);
// Owned copy of a view, for map keys and log entries.
std::string Str(std::string_view s) { return std::string(s); }
}  // namespace

// Logs "GetTask X" when there is an argument and just "Connect" when there is none. fail_at is
// compared with the name only, so every call of that name fails, whatever its argument.
std::int32_t FakeTaskScheduler2::Call(const std::string& name, const std::string& argument) {
  calls.push_back(argument.empty() ? name : name + " " + argument);
  return name == fail_at ? fail_with : kSOk;
}

// Null when no trigger is selected or the index lies beyond working_.triggers, as after
// GetDefinition or NewDefinition replaces working_ while trigger_ is kept. The trigger setters
// then log and succeed without storing anything.
FakeTrigger2* FakeTaskScheduler2::Trigger() {
  if (!trigger_ || *trigger_ >= working_.triggers.size()) return nullptr;
  return &working_.triggers[*trigger_];
}

std::int32_t FakeTaskScheduler2::InitializeCom() { return Call("InitializeCom"); }
std::int32_t FakeTaskScheduler2::InitializeSecurity() { return Call("InitializeSecurity"); }
std::int32_t FakeTaskScheduler2::CreateTaskService() { return Call("CreateTaskService"); }
std::int32_t FakeTaskScheduler2::Connect() { return Call("Connect"); }
std::int32_t FakeTaskScheduler2::GetRootFolder() { return Call("GetRootFolder"); }

std::int32_t FakeTaskScheduler2::GetTask(std::string_view name) {
  // A failing Call returns before the store lookup; an unknown name returns kTaskNotFound and
  // leaves found_ as it was.
  if (const std::int32_t hr = Call("GetTask", Str(name)); Failed(hr)) return hr;
  if (store.count(Str(name)) == 0) return kTaskNotFound;
  found_ = Str(name);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::DeleteTask(std::string_view name) {
  if (const std::int32_t hr = Call("DeleteTask", Str(name)); Failed(hr)) return hr;
  return store.erase(Str(name)) == 1 ? kSOk : kTaskNotFound;
}

// Copies the task picked by the last successful GetTask, so edits reach store only through
// Register.
std::int32_t FakeTaskScheduler2::GetDefinition() {
  if (const std::int32_t hr = Call("GetDefinition"); Failed(hr)) return hr;
  working_ = store.at(*found_);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::NewDefinition() {
  if (const std::int32_t hr = Call("NewDefinition"); Failed(hr)) return hr;
  // Starts an empty task; trigger_ is not reset here.
  working_ = FakeTask2{};
  return kSOk;
}

std::int32_t FakeTaskScheduler2::GetSettings() { return Call("GetSettings"); }

std::int32_t FakeTaskScheduler2::SetStartWhenAvailable(bool value) {
  // A failed setter leaves working_ unchanged, since the field is written only after Call
  // succeeds.
  if (const std::int32_t hr = Call("SetStartWhenAvailable", value ? "1" : "0"); Failed(hr)) return hr;
  working_.start_when_available = value;
  return kSOk;
}

std::int32_t FakeTaskScheduler2::SetCompatibility(std::int32_t compatibility) {
  if (const std::int32_t hr = Call("SetCompatibility", std::to_string(compatibility)); Failed(hr)) return hr;
  working_.compatibility = compatibility;
  return kSOk;
}

std::int32_t FakeTaskScheduler2::SetDisallowStartIfOnBatteries(bool value) {
  if (const std::int32_t hr = Call("SetDisallowStartIfOnBatteries", value ? "1" : "0"); Failed(hr)) return hr;
  working_.disallow_start_if_on_batteries = value;
  return kSOk;
}

std::int32_t FakeTaskScheduler2::SetRunOnlyIfNetworkAvailable(bool value) {
  if (const std::int32_t hr = Call("SetRunOnlyIfNetworkAvailable", value ? "1" : "0"); Failed(hr)) return hr;
  working_.run_only_if_network_available = value;
  return kSOk;
}

std::int32_t FakeTaskScheduler2::GetRegistrationInfo() { return Call("GetRegistrationInfo"); }

std::int32_t FakeTaskScheduler2::SetAuthor(std::string_view author) {
  if (const std::int32_t hr = Call("SetAuthor", Str(author)); Failed(hr)) return hr;
  working_.author = Str(author);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::SetDescription(std::string_view description) {
  // The text is not logged, so calls shows only "SetDescription", while fail_at still matches it.
  if (const std::int32_t hr = Call("SetDescription"); Failed(hr)) return hr;
  working_.description = Str(description);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::GetTriggers() { return Call("GetTriggers"); }

std::int32_t FakeTaskScheduler2::GetTriggerCount(std::int32_t& count) {
  if (const std::int32_t hr = Call("GetTriggerCount"); Failed(hr)) return hr;
  count = static_cast<std::int32_t>(working_.triggers.size());
  return kSOk;
}

std::int32_t FakeTaskScheduler2::GetTrigger(std::int32_t index) {
  if (const std::int32_t hr = Call("GetTrigger", std::to_string(index)); Failed(hr)) return hr;
  // One-based: with 2 triggers, index 1 selects triggers[0], and 0 or 3 returns kInvalidArg.
  if (index < 1 || static_cast<std::size_t>(index) > working_.triggers.size()) return kInvalidArg;
  trigger_ = static_cast<std::size_t>(index - 1);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::CreateTrigger(std::int32_t type) {
  if (const std::int32_t hr = Call("CreateTrigger", std::to_string(type)); Failed(hr)) return hr;
  // The new trigger gets the given type, and its other fields start empty or zero; it becomes the
  // selected trigger.
  working_.triggers.push_back(FakeTrigger2{type, {}, {}, 0, {}, {}});
  trigger_ = working_.triggers.size() - 1;
  return kSOk;
}

std::int32_t FakeTaskScheduler2::QueryDailyTrigger() { return Call("QueryDailyTrigger"); }

std::int32_t FakeTaskScheduler2::SetTriggerId(std::string_view id) {
  if (const std::int32_t hr = Call("SetTriggerId", Str(id)); Failed(hr)) return hr;
  if (FakeTrigger2* t = Trigger()) t->id = Str(id);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::SetStartBoundary(std::string_view boundary) {
  if (const std::int32_t hr = Call("SetStartBoundary", Str(boundary)); Failed(hr)) return hr;
  if (FakeTrigger2* t = Trigger()) t->start_boundary = Str(boundary);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::SetDaysInterval(std::int16_t days) {
  if (const std::int32_t hr = Call("SetDaysInterval", std::to_string(days)); Failed(hr)) return hr;
  if (FakeTrigger2* t = Trigger()) t->days_interval = days;
  return kSOk;
}

std::int32_t FakeTaskScheduler2::GetRepetition() { return Call("GetRepetition"); }

std::int32_t FakeTaskScheduler2::SetRepetitionDuration(std::string_view duration) {
  if (const std::int32_t hr = Call("SetRepetitionDuration", Str(duration)); Failed(hr)) return hr;
  if (FakeTrigger2* t = Trigger()) t->repetition_duration = Str(duration);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::SetRepetitionInterval(std::string_view interval) {
  if (const std::int32_t hr = Call("SetRepetitionInterval", Str(interval)); Failed(hr)) return hr;
  if (FakeTrigger2* t = Trigger()) t->repetition_interval = Str(interval);
  return kSOk;
}

std::int32_t FakeTaskScheduler2::GetActions() { return Call("GetActions"); }

std::int32_t FakeTaskScheduler2::CreateAction(std::int32_t type) {
  if (const std::int32_t hr = Call("CreateAction", std::to_string(type)); Failed(hr)) return hr;
  // action_types and exec_paths grow together, one path slot per action, so SetExecPath fills the
  // newest action's slot.
  working_.action_types.push_back(type);
  working_.exec_paths.emplace_back();
  return kSOk;
}

std::int32_t FakeTaskScheduler2::QueryExecAction() { return Call("QueryExecAction"); }

std::int32_t FakeTaskScheduler2::SetExecPath(std::string_view path) {
  if (const std::int32_t hr = Call("SetExecPath", Str(path)); Failed(hr)) return hr;
  // With no action created yet, this logs and succeeds but stores nothing.
  if (!working_.exec_paths.empty()) working_.exec_paths.back() = Str(path);
  return kSOk;
}

// Flags, user and logon type come from the registration rather than working_. The task is stored
// under r.name, replacing any task of that name, and working_ stays as it is.
std::int32_t FakeTaskScheduler2::Register(const TaskRegistration& r) {
  if (const std::int32_t hr = Call("Register", Str(r.name)); Failed(hr)) return hr;
  FakeTask2 task = working_;
  task.flags = r.flags;
  task.user = Str(r.user);
  task.logon_type = r.logon_type;
  store[Str(r.name)] = task;
  return kSOk;
}

// Counts sessions and clears the lookup, the selection and the working copy, so the next session
// starts fresh; store and calls are kept.
void FakeTaskScheduler2::End() {
  calls.push_back("End");
  ++ends;
  found_.reset();
  trigger_.reset();
  working_ = FakeTask2{};
}

std::int32_t FakeTaskScheduler1::Call(const std::string& name, const std::string& argument) {
  calls.push_back(argument.empty() ? name : name + " " + argument);
  return name == fail_at ? fail_with : kSOk;
}

std::int32_t FakeTaskScheduler1::InitializeCom() { return Call("InitializeCom"); }
std::int32_t FakeTaskScheduler1::CreateScheduler() { return Call("CreateScheduler"); }

// Loads a copy and keeps the name so Save writes back under it; an unknown name changes neither.
std::int32_t FakeTaskScheduler1::Activate(std::string_view name) {
  if (const std::int32_t hr = Call("Activate", Str(name)); Failed(hr)) return hr;
  auto it = store.find(Str(name));
  if (it == store.end()) return kTaskNotFound;
  name_ = Str(name);
  working_ = it->second;
  return kSOk;
}

std::int32_t FakeTaskScheduler1::Delete(std::string_view name) {
  if (const std::int32_t hr = Call("Delete", Str(name)); Failed(hr)) return hr;
  return store.erase(Str(name)) == 1 ? kSOk : kTaskNotFound;
}

// The new task is not in store until Save.
std::int32_t FakeTaskScheduler1::NewWorkItem(std::string_view name) {
  if (const std::int32_t hr = Call("NewWorkItem", Str(name)); Failed(hr)) return hr;
  name_ = Str(name);
  working_ = FakeTask1{};
  return kSOk;
}

std::int32_t FakeTaskScheduler1::SetAccountToLocalSystem() {
  if (const std::int32_t hr = Call("SetAccountToLocalSystem"); Failed(hr)) return hr;
  working_.account.clear();
  return kSOk;
}

std::int32_t FakeTaskScheduler1::GetTriggerCount(std::uint16_t& count) {
  if (const std::int32_t hr = Call("GetTriggerCount"); Failed(hr)) return hr;
  count = static_cast<std::uint16_t>(working_.triggers.size());
  return kSOk;
}

// Zero-based, unlike FakeTaskScheduler2: index 0 selects triggers[0], and an index equal to the
// count returns kInvalidArg.
std::int32_t FakeTaskScheduler1::GetTrigger(std::uint16_t index) {
  if (const std::int32_t hr = Call("GetTrigger", std::to_string(index)); Failed(hr)) return hr;
  if (index >= working_.triggers.size()) return kInvalidArg;
  trigger_ = index;
  return kSOk;
}

std::int32_t FakeTaskScheduler1::CreateTrigger() {
  if (const std::int32_t hr = Call("CreateTrigger"); Failed(hr)) return hr;
  working_.triggers.emplace_back();
  trigger_ = working_.triggers.size() - 1;
  return kSOk;
}

// Works on the trigger selected by GetTrigger or CreateTrigger.
std::int32_t FakeTaskScheduler1::GetTriggerRecord(TaskTrigger1& record) {
  if (const std::int32_t hr = Call("GetTriggerRecord"); Failed(hr)) return hr;
  record = working_.triggers.at(*trigger_);
  return kSOk;
}

std::int32_t FakeTaskScheduler1::SetTriggerRecord(const TaskTrigger1& record) {
  if (const std::int32_t hr = Call("SetTriggerRecord"); Failed(hr)) return hr;
  working_.triggers.at(*trigger_) = record;
  return kSOk;
}

std::int32_t FakeTaskScheduler1::SetCreator(std::string_view creator) {
  if (const std::int32_t hr = Call("SetCreator", Str(creator)); Failed(hr)) return hr;
  working_.creator = Str(creator);
  return kSOk;
}

std::int32_t FakeTaskScheduler1::SetComment(std::string_view comment) {
  // The text is not logged, so calls shows only "SetComment".
  if (const std::int32_t hr = Call("SetComment"); Failed(hr)) return hr;
  working_.comment = Str(comment);
  return kSOk;
}

std::int32_t FakeTaskScheduler1::SetApplicationName(std::string_view path) {
  if (const std::int32_t hr = Call("SetApplicationName", Str(path)); Failed(hr)) return hr;
  working_.application = Str(path);
  return kSOk;
}

std::int32_t FakeTaskScheduler1::SetFlags(std::uint32_t flags) {
  if (const std::int32_t hr = Call("SetFlags", std::to_string(flags)); Failed(hr)) return hr;
  working_.flags = flags;
  return kSOk;
}

std::int32_t FakeTaskScheduler1::QueryPersist() { return Call("QueryPersist"); }

// Replaces whatever store held under name_ with the working copy.
std::int32_t FakeTaskScheduler1::Save() {
  if (const std::int32_t hr = Call("Save"); Failed(hr)) return hr;
  store[name_] = working_;
  return kSOk;
}

// Clears only the trigger selection; name_ and working_ carry over, unlike
// FakeTaskScheduler2::End.
void FakeTaskScheduler1::End() {
  calls.push_back("End");
  ++ends;
  trigger_.reset();
}

// Values are consumed in order, and an empty entry still uses its slot. With {5, empty, 7}, the
// draws give 5, then failure, then 7, then failure once the list runs out. value is untouched
// whenever a draw fails.
bool FakeRandom::Draw(std::uint32_t& value) {
  if (next >= values.size()) return false;
  const std::optional<std::uint32_t> v = values[next++];
  if (!v) return false;
  value = *v;
  return true;
}

}  // namespace brivo::update::testing
