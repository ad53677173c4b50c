#pragma once
// A hook that hears the outcome of every service manager operation and runtime step. The update
// service turns these into numbered install-log entries; the feedback service reports nothing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brivo::host {

enum class ScmOperation { kCreate, kSetDescription, kReconfigure, kStart, kStop, kDelete, kExists };

enum class OperationOutcome { kScmOpenFailed, kServiceOpenFailed, kCallFailed, kSucceeded };

enum class HostStep {
  kBeforeDispatch,         // value unused
  kDispatchSucceeded,      // after the service has stopped
  kDispatchFailed,         // value: system error
  kHandlerRegisterFailed,  // value: system error
  kControlReceived,        // value: control code
  kStopRequested,          // value unused
  kServiceObjectFailed,    // value: system error; the program exits with -1
  kDispatchTableFailed,    // value: system error (the host's table is on the stack: unused)
};

class IHostStepLog {
 public:
  virtual ~IHostStepLog() = default;
  // After the image path is resolved: the path and the first argument (none when the program
  // was started without one; an empty argument is present and empty).
  virtual void OnEntry(std::wstring_view image_path,
                       std::optional<std::wstring_view> first_argument) = 0;
  virtual void OnOperation(ScmOperation op, OperationOutcome outcome, std::uint32_t error) = 0;
  virtual void OnStep(HostStep step, std::uint32_t value) = 0;
};

class NullStepLog final : public IHostStepLog {
 public:
  void OnEntry(std::wstring_view, std::optional<std::wstring_view>) override {}
  void OnOperation(ScmOperation, OperationOutcome, std::uint32_t) override {}
  void OnStep(HostStep, std::uint32_t) override {}
};

}  // namespace brivo::host
