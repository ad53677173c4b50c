// The host against the Wine prefix's real service manager: a test service built on the host is
// installed, started, stopped and deleted, and the status reports it sent are read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/service_host/win/service_installer.h"
#include "shared/service_host/win/testing/scm_test_support.h"

namespace brivo::host {
namespace {

constexpr wchar_t kName[] = L"BrivoHostTestSvc";

using testing::ServiceHandle;

std::wstring TestServicePath() { return testing::BesideThisProgram(L"" HOST_TEST_SERVICE_EXE); }

// Runs the test service as a console program; returns its exit code.
long RunConsole(const std::wstring& arguments, DWORD timeout_ms = 30000) {
  return testing::RunProgram(TestServicePath(), arguments, timeout_ms);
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
    testing::RemoveService(kName);
    ::DeleteFileW((TestServicePath() + L".status.txt").c_str());
    ::DeleteFileW((TestServicePath() + L".pid.txt").c_str());
    ::DeleteFileW((TestServicePath() + L".atexit.txt").c_str());
  }
  void TearDown() override { testing::RemoveService(kName); }
};

TEST_F(ScmIntegration, InstallStartStopUninstall) {
  ASSERT_EQ(RunConsole(L"-install"), 0);
  {
    ServiceHandle s(kName);
    ASSERT_TRUE(s.exists()) << ::GetLastError();
    const ServiceHandle::Config config = s.QueryConfig();
    EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config.service_type & 0xFF, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.binary_path, L"\"" + TestServicePath() + L"\"");
    EXPECT_EQ(config.display_name, L"Brivo Host Test Service");
    EXPECT_EQ(config.description, L"Brivo host test service: waits for its stop event.");

    ASSERT_TRUE(::StartServiceW(s.service(), 0, nullptr)) << ::GetLastError();
    ASSERT_TRUE(s.WaitFor(SERVICE_RUNNING));
    ASSERT_TRUE(s.SendStop()) << ::GetLastError();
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
  ServiceHandle gone(kName);
  EXPECT_FALSE(gone.exists());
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
    EXPECT_FALSE(ServiceHandle(kName).exists()) << "installed by " << arg;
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
  ServiceHandle s(kName);
  ASSERT_TRUE(s.exists());
  EXPECT_TRUE(s.WaitFor(SERVICE_RUNNING));
}

}  // namespace
}  // namespace brivo::host
