#pragma once
// The Task Scheduler COM interfaces behind the task reading of tools/status: each call is one
// COM call, its HRESULT returned as it is. One instance per reading; End() releases every
// object and uninitialises COM if the instance initialised it.
#include <memory>

#include "tools/status/task_reading.h"

namespace brivo::status::win {

class ComTaskReader1 final : public TaskReader1 {
 public:
  ComTaskReader1();
  ~ComTaskReader1() override;
  ComTaskReader1(const ComTaskReader1&) = delete;
  ComTaskReader1& operator=(const ComTaskReader1&) = delete;

  std::int32_t InitializeCom() override;
  std::int32_t CreateScheduler() override;
  std::int32_t Activate(std::string_view name) override;
  std::int32_t GetApplicationName(std::string& path) override;
  std::int32_t GetParameters(std::string& parameters) override;
  std::int32_t GetFlags(std::uint32_t& flags) override;
  void End() override;

 private:
  struct Objects;
  std::unique_ptr<Objects> o_;
  bool com_initialized_ = false;
};

class ComTaskReader2 final : public TaskReader2 {
 public:
  ComTaskReader2();
  ~ComTaskReader2() override;
  ComTaskReader2(const ComTaskReader2&) = delete;
  ComTaskReader2& operator=(const ComTaskReader2&) = delete;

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
  struct Objects;
  std::unique_ptr<Objects> o_;
  bool com_initialized_ = false;
};

}  // namespace brivo::status::win
