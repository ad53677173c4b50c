#pragma once
// A scripted service manager for tests: each call can be made to fail with a chosen error,
// every call is recorded, and open handles are counted so a test can see all were closed.
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shared/service_host/win/service_api.h"

namespace brivo::host::testing {

class FakeServiceApi : public ServiceApi {
 public:
  enum Call { kOpenManager, kOpenService, kCreate, kChangeConfig, kSetDescription, kStart,
              kControl, kQueryStatus, kDelete, kDispatcher, kRegisterHandler, kCreateStopEvent };

  // Makes `call` fail with `error` (GetLastError value) from now on.
  void Fail(Call call, DWORD error) { failures_[call] = error; }
  // ControlService's failure fills in this state, as the manager does for an inactive service.
  DWORD control_failure_state = SERVICE_STOPPED;
  // The first this many controls are refused with ERROR_SERVICE_CANNOT_ACCEPT_CTRL, as a
  // service that is still starting refuses them.
  int controls_refused = 0;
  std::wstring string_resource = L"Test description";
  // The states QueryServiceStatus reports, one per call; the last one stays.
  std::vector<DWORD> queried_states = {SERVICE_STOPPED};
  int queries = 0;

  int open_handles() const { return open_; }
  std::vector<DWORD> manager_access, service_access;
  std::vector<CreateServiceRequest> creates;
  std::vector<std::wstring> config_paths, descriptions;
  std::vector<DWORD> controls_sent;
  std::vector<SERVICE_STATUS> statuses;
  int starts = 0, deletes = 0;
  LPHANDLER_FUNCTION handler = nullptr;
  HANDLE stop_event = nullptr;

  ~FakeServiceApi() override {
    if (stop_event != nullptr) ::CloseHandle(stop_event);
  }

  SC_HANDLE OpenManager(DWORD access) override {
    manager_access.push_back(access);
    return Open(kOpenManager);
  }
  SC_HANDLE OpenService(SC_HANDLE, const std::wstring&, DWORD access) override {
    service_access.push_back(access);
    return Open(kOpenService);
  }
  SC_HANDLE CreateService(SC_HANDLE, const CreateServiceRequest& request) override {
    creates.push_back(request);
    return Open(kCreate);
  }
  bool ChangeConfig(SC_HANDLE, const std::wstring& path, const std::wstring&) override {
    config_paths.push_back(path);
    return Succeeds(kChangeConfig);
  }
  bool SetDescription(SC_HANDLE, const std::wstring& text) override {
    descriptions.push_back(text);
    return Succeeds(kSetDescription);
  }
  bool Start(SC_HANDLE) override {
    ++starts;
    return Succeeds(kStart);
  }
  bool Control(SC_HANDLE, DWORD control, SERVICE_STATUS* status) override {
    controls_sent.push_back(control);
    if (controls_refused > 0) {
      --controls_refused;
      last_error_ = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      status->dwCurrentState = SERVICE_START_PENDING;
      return false;
    }
    if (Succeeds(kControl)) return true;
    status->dwCurrentState = control_failure_state;
    return false;
  }
  bool QueryStatus(SC_HANDLE, SERVICE_STATUS* status) override {
    const std::size_t i = static_cast<std::size_t>(queries++);
    if (!Succeeds(kQueryStatus)) return false;
    *status = SERVICE_STATUS{};
    status->dwCurrentState = queried_states.empty()
                                 ? SERVICE_STOPPED
                                 : queried_states[std::min(i, queried_states.size() - 1)];
    return true;
  }
  bool Delete(SC_HANDLE) override {
    ++deletes;
    return Succeeds(kDelete);
  }
  void Close(SC_HANDLE) override { --open_; }
  DWORD LastError() override { return last_error_; }
  std::wstring LoadString(UINT) override { return string_resource; }

  bool StartDispatcher(const SERVICE_TABLE_ENTRYW* table) override {
    if (!Succeeds(kDispatcher)) return false;
    table[0].lpServiceProc(0, nullptr);  // as the manager would, on "its" thread
    return true;
  }
  SERVICE_STATUS_HANDLE RegisterHandler(const std::wstring&, LPHANDLER_FUNCTION h) override {
    if (!Succeeds(kRegisterHandler)) return nullptr;
    handler = h;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5678);
  }
  bool SetStatus(SERVICE_STATUS_HANDLE, const SERVICE_STATUS& status) override {
    statuses.push_back(status);
    return true;
  }
  HANDLE CreateStopEvent() override {
    if (!Succeeds(kCreateStopEvent)) return nullptr;
    stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return stop_event;
  }

 private:
  bool Succeeds(Call call) {
    auto it = failures_.find(call);
    if (it == failures_.end()) return true;
    last_error_ = it->second;
    return false;
  }
  SC_HANDLE Open(Call call) {
    if (!Succeeds(call)) return nullptr;
    ++open_;
    return reinterpret_cast<SC_HANDLE>(static_cast<INT_PTR>(0x1000 + open_));
  }

  std::map<Call, DWORD> failures_;
  DWORD last_error_ = 0;
  int open_ = 0;
};

// Records what the host hands to its step log.
class RecordingStepLog : public IHostStepLog {
 public:
  struct Op {
    ScmOperation op;
    OperationOutcome outcome;
    std::uint32_t error;
    friend bool operator==(const Op&, const Op&) = default;
  };
  struct Step {
    HostStep step;
    std::uint32_t value;
    friend bool operator==(const Step&, const Step&) = default;
  };
  std::vector<Op> ops;
  std::vector<Step> steps;
  std::wstring entry_path, entry_argument;
  bool entry_has_argument = false;
  int entries = 0;

  void OnEntry(std::wstring_view path, std::optional<std::wstring_view> argument) override {
    ++entries;
    entry_path = path;
    entry_has_argument = argument.has_value();
    entry_argument = argument.value_or(std::wstring_view{});
  }
  void OnOperation(ScmOperation op, OperationOutcome outcome, std::uint32_t error) override {
    ops.push_back({op, outcome, error});
  }
  void OnStep(HostStep step, std::uint32_t value) override { steps.push_back({step, value}); }
};

}  // namespace brivo::host::testing
