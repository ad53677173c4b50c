/*
 * Implements the in-memory readers. Every method first records itself through Call, which returns
 * the injected failure when its name equals fail_at, and then answers from store. Activate and
 * GetTask select a stored entry by name, and later getters read through pointers to it. A getter
 * reached without that earlier selection returns kUnexpected. End records itself, counts itself
 * and drops the selections.
 */
#include "tools/status/testing/fake_task_readers.h"

namespace brivo::status::testing {
namespace {

constexpr std::int32_t kOk = 0;
// A call on an object not obtained first, as COM would fail on a null pointer.
constexpr std::int32_t kUnexpected = static_cast<std::int32_t>(0x8000FFFFu);
// Returned by GetAction for an index outside the stored actions.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
// Returned by QueryExecAction for an action whose exec is false.
constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);

}  // namespace

// Matching is by name only, so the argument never affects the outcome, and every call with that
// name fails.
std::int32_t FakeCalls::Call(const std::string& name, const std::string& argument) {
  calls.push_back(argument.empty() ? name : name + " " + argument);
  return name == fail_at ? fail_with : kOk;
}

std::int32_t FakeTaskReader1::InitializeCom() { return Call("InitializeCom"); }

std::int32_t FakeTaskReader1::CreateScheduler() { return Call("CreateScheduler"); }

std::int32_t FakeTaskReader1::Activate(std::string_view name) {
  // The injected failure is checked before the lookup, so a stored task can still be refused.
  if (const std::int32_t hr = Call("Activate", std::string(name)); hr != kOk) return hr;
  const auto it = store.find(std::string(name));
  // The pointer is set only on success; a missing name gives kTaskNotFound.
  if (it == store.end()) return kTaskNotFound;
  active_ = &it->second;
  return kOk;
}

std::int32_t FakeTaskReader1::GetApplicationName(std::string& path) {
  if (const std::int32_t hr = Call("GetApplicationName"); hr != kOk) return hr;
  // The injected failure, if any, has already been returned; otherwise a getter without a selected
  // item fails here.
  if (!active_) return kUnexpected;
  path = active_->application_name;
  return kOk;
}

std::int32_t FakeTaskReader1::GetParameters(std::string& parameters) {
  if (const std::int32_t hr = Call("GetParameters"); hr != kOk) return hr;
  if (!active_) return kUnexpected;
  parameters = active_->parameters;
  return kOk;
}

std::int32_t FakeTaskReader1::GetFlags(std::uint32_t& flags) {
  if (const std::int32_t hr = Call("GetFlags"); hr != kOk) return hr;
  if (!active_) return kUnexpected;
  flags = active_->flags;
  return kOk;
}

// Clears the selection, so getters after End fail with kUnexpected.
void FakeTaskReader1::End() {
  calls.push_back("End");
  ++ends;
  active_ = nullptr;
}

std::int32_t FakeTaskReader2::InitializeCom() { return Call("InitializeCom"); }

std::int32_t FakeTaskReader2::CreateTaskService() { return Call("CreateTaskService"); }

std::int32_t FakeTaskReader2::Connect() { return Call("Connect"); }

std::int32_t FakeTaskReader2::GetRootFolder() { return Call("GetRootFolder"); }

std::int32_t FakeTaskReader2::GetTask(std::string_view name) {
  if (const std::int32_t hr = Call("GetTask", std::string(name)); hr != kOk) return hr;
  const auto it = store.find(std::string(name));
  if (it == store.end()) return kTaskNotFound;
  task_ = &it->second;
  return kOk;
}

std::int32_t FakeTaskReader2::GetEnabled(bool& enabled) {
  if (const std::int32_t hr = Call("GetEnabled"); hr != kOk) return hr;
  if (!task_) return kUnexpected;
  enabled = task_->enabled;
  return kOk;
}

std::int32_t FakeTaskReader2::GetDefinition() {
  if (const std::int32_t hr = Call("GetDefinition"); hr != kOk) return hr;
  // The fake task has no separate definition object, so this only checks that a task was selected.
  return task_ ? kOk : kUnexpected;
}

std::int32_t FakeTaskReader2::GetActions() {
  if (const std::int32_t hr = Call("GetActions"); hr != kOk) return hr;
  return task_ ? kOk : kUnexpected;
}

std::int32_t FakeTaskReader2::GetAction(std::int32_t index) {
  if (const std::int32_t hr = Call("GetAction", std::to_string(index)); hr != kOk) return hr;
  if (!task_) return kUnexpected;
  // The index is 1-based. For example, index 1 with one action selects actions[0]; any index with
  // no actions gives kInvalidArgument.
  if (index < 1 || static_cast<std::size_t>(index) > task_->actions.size()) {
    return kInvalidArgument;
  }
  action_ = &task_->actions[static_cast<std::size_t>(index) - 1];
  return kOk;
}

std::int32_t FakeTaskReader2::QueryExecAction() {
  if (const std::int32_t hr = Call("QueryExecAction"); hr != kOk) return hr;
  if (!action_) return kUnexpected;
  return action_->exec ? kOk : kNoInterface;
}

std::int32_t FakeTaskReader2::GetExecPath(std::string& path) {
  if (const std::int32_t hr = Call("GetExecPath"); hr != kOk) return hr;
  // A non-exec action has no path, so the call fails even after a successful GetAction.
  if (!action_ || !action_->exec) return kUnexpected;
  path = action_->path;
  return kOk;
}

std::int32_t FakeTaskReader2::GetExecArguments(std::string& arguments) {
  if (const std::int32_t hr = Call("GetExecArguments"); hr != kOk) return hr;
  if (!action_ || !action_->exec) return kUnexpected;
  arguments = action_->arguments;
  return kOk;
}

// Clears both selections, so a later call must reselect the task and its action.
void FakeTaskReader2::End() {
  calls.push_back("End");
  ++ends;
  task_ = nullptr;
  action_ = nullptr;
}

}  // namespace brivo::status::testing
