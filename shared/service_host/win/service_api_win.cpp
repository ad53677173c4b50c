/*
 * Forwards each ServiceApi call straight to the matching Win32 service-control function, turning
 * BOOL results into bool and passing handles and error codes through unchanged. One function-local
 * static instance serves the whole process through SystemServiceApi. It keeps no state of its own,
 * so callers must read LastError right after the call that failed.
 */
#include "shared/service_host/win/service_api.h"

namespace brivo::host {
namespace {

class Win32ServiceApi final : public ServiceApi {
 public:
  SC_HANDLE OpenManager(DWORD access) override {
    return ::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, access);
  }
  SC_HANDLE OpenService(SC_HANDLE manager, const std::wstring& name, DWORD access) override {
    return ::OpenServiceW(manager, name.c_str(), access);
  }
  // The service is created as its own process with normal error control and with no load-order
  // group, tag, dependencies, account or password. The returned handle carries only start and stop
  // rights.
  SC_HANDLE CreateService(SC_HANDLE manager, const CreateServiceRequest& r) override {
    return ::CreateServiceW(manager, r.service_name.c_str(), r.display_name.c_str(),
                            SERVICE_START | SERVICE_STOP, SERVICE_WIN32_OWN_PROCESS, r.start_type,
                            SERVICE_ERROR_NORMAL, r.binary_path.c_str(), nullptr, nullptr,
                            nullptr, nullptr, nullptr);
  }
  bool ChangeConfig(SC_HANDLE service, const std::wstring& binary_path,
                    const std::wstring& display_name) override {
    // SERVICE_NO_CHANGE keeps the type, start type and error control, and the null pointers leave
    // the group, tag, dependencies, account and password as they are, so only the binary path and
    // the display name change.
    return ::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  binary_path.c_str(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, display_name.c_str()) != FALSE;
  }
  bool SetDescription(SC_HANDLE service, const std::wstring& text) override {
    std::wstring copy = text;  // the API takes a non-const pointer
    SERVICE_DESCRIPTIONW description{copy.data()};
    return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description) != FALSE;
  }
  bool Start(SC_HANDLE service) override { return ::StartServiceW(service, 0, nullptr) != FALSE; }
  bool Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override {
    return ::ControlService(service, control, status) != FALSE;
  }
  bool QueryStatus(SC_HANDLE service, SERVICE_STATUS* status) override {
    return ::QueryServiceStatus(service, status) != FALSE;
  }
  bool Delete(SC_HANDLE service) override { return ::DeleteService(service) != FALSE; }
  void Close(SC_HANDLE handle) override { ::CloseServiceHandle(handle); }
  DWORD LastError() override { return ::GetLastError(); }

  std::wstring LoadString(UINT id) override {
    // With a buffer length of 0, LoadStringW stores in text a read-only pointer into the resource
    // itself and returns its length. That string is not null-terminated, so the length bounds the
    // copy.
    const wchar_t* text = nullptr;
    // Length 0 means the string is missing in every language the loader tried.
    const int length = ::LoadStringW(::GetModuleHandleW(nullptr), id,
                                     reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return {};
    return std::wstring(text, static_cast<size_t>(length));
  }

  bool StartDispatcher(const SERVICE_TABLE_ENTRYW* table) override {
    return ::StartServiceCtrlDispatcherW(table) != FALSE;
  }
  SERVICE_STATUS_HANDLE RegisterHandler(const std::wstring& name,
                                        LPHANDLER_FUNCTION handler) override {
    return ::RegisterServiceCtrlHandlerW(name.c_str(), handler);
  }
  bool SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override {
    // SetServiceStatus takes a non-const pointer, so the const status is copied first.
    SERVICE_STATUS copy = status;
    return ::SetServiceStatus(handle, &copy) != FALSE;
  }
  HANDLE CreateStopEvent() override { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
};

}  // namespace

ServiceApi& SystemServiceApi() {
  // A function-local static is built on the first call, and C++ makes that first construction
  // thread-safe.
  static Win32ServiceApi api;
  return api;
}

}  // namespace brivo::host
