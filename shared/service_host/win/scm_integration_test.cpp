// The host against the Wine prefix's real service manager: a test service built on the host is
// installed, started, stopped and deleted, and the status reports it sent are read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/service_host/win/service_installer.h"

namespace brivo::host {
namespace {

constexpr wchar_t kName[] = L"BrivoHostTestSvc";

std::wstring TestServicePath() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L'\\') + 1);
  return dir + L"" HOST_TEST_SERVICE_EXE;
}

// Runs the test service as a console program; returns its exit code (or -1).
long RunConsole(const std::wstring& arguments, DWORD timeout_ms = 30000) {
  std::wstring command = L"\"" + TestServicePath() + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
    return -1;
  }
  long code = -1;
  if (::WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    ::GetExitCodeProcess(pi.hProcess, &exit_code);
    code = static_cast<long>(exit_code);
  } else {
    ::TerminateProcess(pi.hProcess, 99);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code;
}

struct Service {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? ::OpenServiceW(manager, kName, SERVICE_ALL_ACCESS) : nullptr;
  ~Service() {
    if (service) ::CloseServiceHandle(service);
    if (manager) ::CloseServiceHandle(manager);
  }
  DWORD State() const {
    SERVICE_STATUS status{};
    return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  }
  bool WaitFor(DWORD state, DWORD timeout_ms = 20000) const {
    for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
      if (State() == state) return true;
      ::Sleep(100);
    }
    return false;
  }
};

void RemoveTestService() {
  Service s;
  if (s.service == nullptr) return;
  SERVICE_STATUS status{};
  ::ControlService(s.service, SERVICE_CONTROL_STOP, &status);
  s.WaitFor(SERVICE_STOPPED, 10000);
  ::DeleteService(s.service);
}

std::vector<std::string> StatusLines() {
  std::vector<std::string> lines;
  FILE* f = _wfopen((TestServicePath() + L".status.txt").c_str(), L"r");
  if (f == nullptr) return lines;
  char line[128];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(text);
  }
  std::fclose(f);
  return lines;
}

class ScmIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveTestService();
    ::DeleteFileW((TestServicePath() + L".status.txt").c_str());
    ::DeleteFileW((TestServicePath() + L".pid.txt").c_str());
    ::DeleteFileW((TestServicePath() + L".atexit.txt").c_str());
  }
  void TearDown() override { RemoveTestService(); }
};

TEST_F(ScmIntegration, InstallStartStopUninstall) {
  ASSERT_EQ(RunConsole(L"-install"), 0);
  {
    Service s;
    ASSERT_NE(s.service, nullptr) << ::GetLastError();
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(::QueryServiceConfigW(s.service, config, 8192, &needed));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config->dwServiceType & 0xFF, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + TestServicePath() + L"\"");
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"Brivo Host Test Service");
    ASSERT_TRUE(::QueryServiceConfig2W(s.service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), 8192,
                                       &needed));
    EXPECT_EQ(std::wstring(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription),
              L"Brivo host test service: waits for its stop event.");

    ASSERT_TRUE(::StartServiceW(s.service, 0, nullptr)) << ::GetLastError();
    ASSERT_TRUE(s.WaitFor(SERVICE_RUNNING));
    SERVICE_STATUS status{};
    ASSERT_TRUE(::ControlService(s.service, SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
    ASSERT_TRUE(s.WaitFor(SERVICE_STOPPED));
  }
  // state, accepted, checkpoint, wait hint, as the service sent them
  const std::vector<std::string> lines = StatusLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "2 0 1 3000");
  EXPECT_EQ(lines[1], "4 15 0 0");
  EXPECT_EQ(lines[2], "3 15 2 0");
  // The handler's repeat races the run body: still stopping, or already stopped.
  EXPECT_TRUE(lines[3] == "3 15 3 0" || lines[3] == "1 15 0 0") << lines[3];
  EXPECT_TRUE(lines[4] == "1 15 0 0" || lines[4] == "3 15 3 0") << lines[4];

  // The service process ends without running exit handlers or static destructors.
  DWORD pid = 0;
  if (FILE* f = _wfopen((TestServicePath() + L".pid.txt").c_str(), L"r")) {
    EXPECT_EQ(std::fscanf(f, "%lu", &pid), 1);
    std::fclose(f);
  }
  ASSERT_NE(pid, 0u);
  if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    EXPECT_EQ(::WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    ::CloseHandle(process);
  }
  EXPECT_EQ(::GetFileAttributesW((TestServicePath() + L".atexit.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);

  ASSERT_EQ(RunConsole(L"-uninstall"), 0);
  Service gone;
  EXPECT_EQ(gone.service, nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ScmIntegration, StopOfAStoppedServiceSucceedsOnlyUnderTheFeedbackRule) {
  ASSERT_EQ(RunConsole(L"-install"), 0);
  NullStepLog log;
  ServiceIdentity identity{kName, L"Brivo Host Test Service", StartType::kOnDemand, 0x0F, true,
                           StopRule::kStoppedCountsAsSuccess, false};
  ServiceInstaller feedback_rule(identity, TestServicePath(), SystemServiceApi(), log);
  EXPECT_TRUE(feedback_rule.Exists());
  EXPECT_TRUE(feedback_rule.Stop());

  identity.stop_rule = StopRule::kControlMustSucceed;
  ServiceInstaller update_rule(identity, TestServicePath(), SystemServiceApi(), log);
  EXPECT_FALSE(update_rule.Stop());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_TRUE(update_rule.Delete());
  EXPECT_FALSE(update_rule.Exists());
}

TEST_F(ScmIntegration, UnrecognisedArgumentsDoNothing) {
  for (const wchar_t* arg : {L"-Install", L"/install", L"install"}) {
    EXPECT_EQ(RunConsole(arg), 0) << arg;
    Service s;
    EXPECT_EQ(s.service, nullptr) << "installed by " << arg;
  }
}

TEST(ServiceHostProcess, OutOfMemoryEndsTheProcessWithExitCodeOne) {
  EXPECT_EQ(RunConsole(L"-allocate-everything"), 1);
}

TEST_F(ScmIntegration, ConsoleStartWithoutArgumentsStartsTheInstalledService) {
  ASSERT_EQ(RunConsole(L"-install"), 0);
  // The dispatcher refuses a console process (after about ten seconds under Wine); the program
  // then asks the manager to start the service, which runs in a new process.
  EXPECT_EQ(RunConsole(L"", 60000), 0);
  Service s;
  ASSERT_NE(s.service, nullptr);
  EXPECT_TRUE(s.WaitFor(SERVICE_RUNNING));
}

}  // namespace
}  // namespace brivo::host
