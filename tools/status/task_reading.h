#pragma once
// How tools/status reads the hourly task: through Task Scheduler 1.0, then 2.0, each behind a
// small adapter whose calls are one scheduler call each (HRESULTs as values), so that every
// answer a scheduler can give (absent, refused, disabled, an action that is not a program) can
// be driven by a test. Only reads: nothing is created, changed, run or deleted.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tools/status/machine_status.h"

namespace brivo::status {

// HRESULTs the reading tells apart.
inline constexpr std::int32_t kTaskNotFound = static_cast<std::int32_t>(0x80070002u);
inline constexpr std::int32_t kComChangedMode = static_cast<std::int32_t>(0x80010106u);
inline constexpr std::int32_t kClassNotRegistered = static_cast<std::int32_t>(0x80040154u);
// TASK_FLAG_DISABLED of a 1.0 work item.
inline constexpr std::uint32_t kTaskFlagDisabled = 0x4;

// Task Scheduler 1.0: ITaskScheduler and the ITask of one work item.
class TaskReader1 {
 public:
  virtual ~TaskReader1() = default;
  virtual std::int32_t InitializeCom() = 0;    // multithreaded
  virtual std::int32_t CreateScheduler() = 0;  // ITaskScheduler, in-process
  virtual std::int32_t Activate(std::string_view name) = 0;
  virtual std::int32_t GetApplicationName(std::string& path) = 0;
  virtual std::int32_t GetParameters(std::string& parameters) = 0;
  virtual std::int32_t GetFlags(std::uint32_t& flags) = 0;
  // Releases every object obtained and uninitialises COM if this reader initialised it.
  virtual void End() = 0;
};

// Task Scheduler 2.0: ITaskService and the objects reached from it.
class TaskReader2 {
 public:
  virtual ~TaskReader2() = default;
  virtual std::int32_t InitializeCom() = 0;      // multithreaded
  virtual std::int32_t CreateTaskService() = 0;  // ITaskService, in-process
  virtual std::int32_t Connect() = 0;            // the local machine, as the running user
  virtual std::int32_t GetRootFolder() = 0;      // "\"
  virtual std::int32_t GetTask(std::string_view name) = 0;
  virtual std::int32_t GetEnabled(bool& enabled) = 0;  // of the registered task
  virtual std::int32_t GetDefinition() = 0;
  virtual std::int32_t GetActions() = 0;
  virtual std::int32_t GetAction(std::int32_t index) = 0;  // 1-based
  virtual std::int32_t QueryExecAction() = 0;              // the action as IExecAction
  virtual std::int32_t GetExecPath(std::string& path) = 0;
  virtual std::int32_t GetExecArguments(std::string& arguments) = 0;
  // Releases every object obtained and uninitialises COM if this reader initialised it.
  virtual void End() = 0;
};

// The task `name` as the schedulers show it. 1.0 first: it keeps the program where Wine's 2.0
// keeps an empty action; 2.0 for a task only it knows, or whose program 1.0 cannot give (or
// where 1.0 is missing). `file_exists` tells whether the program's file is there.
TaskFacts ReadTask(std::string_view name, TaskReader1& v1, TaskReader2& v2,
                   const std::function<bool(const std::string&)>& file_exists);

// The file a task action runs: its path without enclosing quotes. The path is a path, not a
// command line (the arguments are kept apart), so spaces in it do not end it.
std::string TaskProgramFile(std::string_view path);

}  // namespace brivo::status
