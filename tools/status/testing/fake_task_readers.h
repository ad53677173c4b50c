#pragma once
// Task schedulers in memory for the task reading: a store of tasks, a record of every call, and
// a failure injected at any named call.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/status/task_reading.h"

namespace brivo::status::testing {

inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);  // E_FAIL

// What both fakes share: the call record and the injected failure.
class FakeCalls {
 public:
  std::vector<std::string> calls;  // "Name" or "Name argument", in order
  std::string fail_at;             // the call (its name) that fails
  std::int32_t fail_with = kFail;
  int ends = 0;

 protected:
  // Records the call; the injected failure when it is the one, otherwise S_OK.
  std::int32_t Call(const std::string& name, const std::string& argument = "");
};

struct FakeWorkItem1 {
  std::string application_name;
  std::string parameters;
  std::uint32_t flags = 0;
};

class FakeTaskReader1 : public TaskReader1, public FakeCalls {
 public:
  std::map<std::string, FakeWorkItem1> store;

  std::int32_t InitializeCom() override;
  std::int32_t CreateScheduler() override;
  std::int32_t Activate(std::string_view name) override;
  std::int32_t GetApplicationName(std::string& path) override;
  std::int32_t GetParameters(std::string& parameters) override;
  std::int32_t GetFlags(std::uint32_t& flags) override;
  void End() override;

 private:
  const FakeWorkItem1* active_ = nullptr;
};

struct FakeAction2 {
  bool exec = true;  // an IExecAction; false: another kind (COM handler, e-mail, ...)
  std::string path;
  std::string arguments;
};

struct FakeTask2 {
  bool enabled = true;
  std::vector<FakeAction2> actions;
};

class FakeTaskReader2 : public TaskReader2, public FakeCalls {
 public:
  std::map<std::string, FakeTask2> store;

  std::int32_t InitializeCom() override;
  std::int32_t CreateTaskService() override;
  std::int32_t Connect() override;
  std::int32_t GetRootFolder() override;
  std::int32_t GetTask(std::string_view name) override;
  std::int32_t GetEnabled(bool& enabled) override;
  std::int32_t GetDefinition() override;
  std::int32_t GetActions() override;
  std::int32_t GetAction(std::int32_t index) override;
  std::int32_t QueryExecAction() override;
  std::int32_t GetExecPath(std::string& path) override;
  std::int32_t GetExecArguments(std::string& arguments) override;
  void End() override;

 private:
  const FakeTask2* task_ = nullptr;
  const FakeAction2* action_ = nullptr;
};

}  // namespace brivo::status::testing
