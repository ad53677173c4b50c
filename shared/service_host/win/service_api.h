#pragma once
// Every Win32 call the service host makes, behind one interface: the real one talks to the
// service manager; tests substitute a fake to drive each failure branch.
#include <windows.h>

#include <string>

namespace brivo::host {

struct CreateServiceRequest {
  std::wstring service_name;
  std::wstring display_name;
  DWORD start_type;
  std::wstring binary_path;
};

class ServiceApi {
 public:
  virtual ~ServiceApi() = default;

  virtual SC_HANDLE OpenManager(DWORD access) = 0;
  virtual SC_HANDLE OpenService(SC_HANDLE manager, const std::wstring& name, DWORD access) = 0;
  virtual SC_HANDLE CreateService(SC_HANDLE manager, const CreateServiceRequest& request) = 0;
  virtual bool ChangeConfig(SC_HANDLE service, const std::wstring& binary_path,
                            const std::wstring& display_name) = 0;
  virtual bool SetDescription(SC_HANDLE service, const std::wstring& text) = 0;
  virtual bool Start(SC_HANDLE service) = 0;
  virtual bool Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) = 0;
  // QueryServiceStatus.
  virtual bool QueryStatus(SC_HANDLE service, SERVICE_STATUS* status) = 0;
  virtual bool Delete(SC_HANDLE service) = 0;
  virtual void Close(SC_HANDLE handle) = 0;
  virtual DWORD LastError() = 0;

  // String resource of the program's own module; empty when it cannot be loaded.
  virtual std::wstring LoadString(UINT id) = 0;

  virtual bool StartDispatcher(const SERVICE_TABLE_ENTRYW* table) = 0;
  virtual SERVICE_STATUS_HANDLE RegisterHandler(const std::wstring& name,
                                                LPHANDLER_FUNCTION handler) = 0;
  virtual bool SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) = 0;
  virtual HANDLE CreateStopEvent() = 0;  // manual-reset, not signalled, unnamed
};

// The process's real implementation.
ServiceApi& SystemServiceApi();

// Closes a service manager handle through the api that opened it, on every path.
class ScHandle {
 public:
  ScHandle(ServiceApi& api, SC_HANDLE handle) : api_(api), handle_(handle) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (handle_ != nullptr) api_.Close(handle_);
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  ServiceApi& api_;
  SC_HANDLE handle_;
};

}  // namespace brivo::host
