// A service built on the host with a test identity, for the integration test against the
// prefix's real service manager. It records every status report it sends in
// "<exe>.status.txt" so the test can read the sequence the manager was given.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "shared/service_host/win/service_program.h"

namespace {

using namespace brivo::host;

class RecordingApi final : public ServiceApi {
 public:
  explicit RecordingApi(ServiceApi& real) : real_(real) {}
  SC_HANDLE OpenManager(DWORD a) override { return real_.OpenManager(a); }
  SC_HANDLE OpenService(SC_HANDLE m, const std::wstring& n, DWORD a) override {
    return real_.OpenService(m, n, a);
  }
  SC_HANDLE CreateService(SC_HANDLE m, const CreateServiceRequest& r) override {
    return real_.CreateService(m, r);
  }
  bool ChangeConfig(SC_HANDLE s, const std::wstring& p, const std::wstring& d) override {
    return real_.ChangeConfig(s, p, d);
  }
  bool SetDescription(SC_HANDLE s, const std::wstring& t) override {
    return real_.SetDescription(s, t);
  }
  bool Start(SC_HANDLE s) override { return real_.Start(s); }
  bool Control(SC_HANDLE s, DWORD c, SERVICE_STATUS* st) override {
    return real_.Control(s, c, st);
  }
  bool QueryStatus(SC_HANDLE s, SERVICE_STATUS* st) override { return real_.QueryStatus(s, st); }
  bool Delete(SC_HANDLE s) override { return real_.Delete(s); }
  void Close(SC_HANDLE h) override { real_.Close(h); }
  DWORD LastError() override { return real_.LastError(); }
  std::wstring LoadString(UINT id) override { return real_.LoadString(id); }
  bool StartDispatcher(const SERVICE_TABLE_ENTRYW* t) override { return real_.StartDispatcher(t); }
  SERVICE_STATUS_HANDLE RegisterHandler(const std::wstring& n, LPHANDLER_FUNCTION h) override {
    return real_.RegisterHandler(n, h);
  }
  bool SetStatus(SERVICE_STATUS_HANDLE h, const SERVICE_STATUS& s) override {
    const std::wstring path = ImagePath() + L".status.txt";
    if (FILE* f = _wfopen(path.c_str(), L"a")) {
      std::fprintf(f, "%lu %lu %lu %lu\n", s.dwCurrentState, s.dwControlsAccepted, s.dwCheckPoint,
                   s.dwWaitHint);
      std::fclose(f);
    }
    return real_.SetStatus(h, s);
  }
  HANDLE CreateStopEvent() override { return real_.CreateStopEvent(); }

 private:
  ServiceApi& real_;
};

const ServiceIdentity kIdentity{
    L"BrivoHostTestSvc",   L"Brivo Host Test Service", StartType::kOnDemand, 0x0F, true,
    StopRule::kStoppedCountsAsSuccess, true,
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  RecordingApi api(SystemServiceApi());
  ServiceProgram program;
  program.identity = &kIdentity;
  program.install = [](ServiceInstaller& s) { return s.Create(); };
  program.uninstall = [](ServiceInstaller& s) {
    s.Stop();
    return s.Delete();
  };
  program.run_work = [](HANDLE stop_event) {
    // In the service process only: records the process id, and leaves a marker if exit
    // handlers (and with them static destructors) run when the process ends.
    if (FILE* f = _wfopen((ImagePath() + L".pid.txt").c_str(), L"w")) {
      std::fprintf(f, "%lu\n", ::GetCurrentProcessId());
      std::fclose(f);
    }
    std::atexit([] {
      if (FILE* f = _wfopen((ImagePath() + L".atexit.txt").c_str(), L"w")) std::fclose(f);
    });
    ::WaitForSingleObject(stop_event, INFINITE);
  };
  program.end_process = EndProcessNow;
  // Lets the test see the out-of-memory rule: an allocation that cannot succeed.
  program.other_argument = [](ServiceInstaller&, const wchar_t* argument) {
    if (std::wstring(argument) == L"-allocate-everything") {
      // The whole address space, whatever the build's pointer size.
      volatile void* p = ::operator new(std::numeric_limits<std::size_t>::max());
      ::operator delete(const_cast<void*>(p));
      return 3;  // not reached when the new-handler ends the process
    }
    return 0;
  };
  return RunServiceProgram(program, argc, argv, api);
}
