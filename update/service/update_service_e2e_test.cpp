// The update service end to end under Wine: installed with its task through "-install", started
// by a console run without arguments as the hourly task would, one update check in the service
// process against the HTTPS stand-in of the update server (tools/testservers), a stop control
// while that check waits for the server, and "-uninstall". Asserted from the install log, the
// service manager, the update-state key and the stand-in's records. Skips loudly without the
// stand-in; holds the stand-in's update tree (RESOURCE_LOCK standin_update).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shared/winhttp/standin_support.h"
#include "update/service/update_program_fixture.h"

namespace brivo::update::win {
namespace {

using namespace program_testing;  // NOLINT: the fixture's helpers, in this test only

constexpr wchar_t kPluginKey[] = L"Software\\Tessaline\\BrivoPlayerPlugin";
const std::string kSau = "/pub/brivoplayer/update/current/sau";
const std::string kCurrentMajor = kSau + "/currentmajor.xml";
const std::string kVersions = kSau + "/31/xml/version.xml";
// The policy of a machine with silent updating and verbose logging, the stand-in as update
// server.
constexpr char kSettings[] =
    "SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=1\r\n"
    "SilentAutoUpdateServerDomain=localhost\r\n";

std::uint64_t Now() {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A player installation's version, as its installer records it (32-bit registry view).
bool SeedPluginVersion(const wchar_t* version) {
  HKEY h = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &h, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok =
      ::RegSetValueExW(h, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t))) ==
      ERROR_SUCCESS;
  ::RegCloseKey(h);
  return ok;
}

// Whether the task's stored work item (Task Scheduler 1.0 keeps it as "<name>.job" in the
// Windows folder's "Tasks", the application name in UTF-16) names the program.
bool TaskRunsThisProgram() {
  wchar_t windows[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  const std::string job = ReadFileBytes(brivo::win::Narrow(std::wstring(windows, n)) +
                                        "\\Tasks\\" + std::string(kTaskName) + ".job");
  const std::wstring program = ProgramPath();
  std::string utf16;
  for (const wchar_t c : program) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return !utf16.empty() && job.find(utf16) != std::string::npos;
}

// Polls every 100 ms for at most timeout_ms.
template <typename Predicate>
bool WaitUntil(Predicate done, DWORD timeout_ms) {
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  for (;;) {
    if (done()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(100);
  }
}

std::ptrdiff_t Count(const std::vector<std::string>& entries, const std::string& entry) {
  return std::count(entries.begin(), entries.end(), entry);
}

std::ptrdiff_t IndexOf(const std::vector<std::string>& entries, const std::string& entry) {
  const auto it = std::find(entries.begin(), entries.end(), entry);
  return it == entries.end() ? -1 : it - entries.begin();
}

class UpdateServiceEndToEnd : public UpdateProgram {
 protected:
  void SetUp() override {
    UpdateProgram::SetUp();
    if (HasFatalFailure()) return;
    standin_ = brivo::testing::StandInServer::Find();
    if (!standin_) {
      std::fprintf(stderr, "\n*** SKIPPED *** %s\n", brivo::testing::StandInServer::MissingReason());
      GTEST_SKIP() << brivo::testing::StandInServer::MissingReason();
    }
    RemoveUpdateTree();
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, KEY_WOW64_32KEY, 0);
    // The installed Plugin is the one the server offers: the check finds nothing to do.
    ASSERT_TRUE(SeedPluginVersion(L"31.0.0.5"));
    standin_->PutFile(kCurrentMajor, "<version><Player major='32' majorBeta='33'/></version>");
    standin_->PutFile(kVersions,
                      "<version><Plugin major='31' minor='0' buildMajor='0' buildMinor='5'/>"
                      "<SAUConfig checkFrequency='3'/></version>");
  }
  void TearDown() override {
    if (standin_) {
      // A held answer still waiting goes out now, and an unused one is withdrawn.
      if (!release_.empty()) {
        WriteFileBytes(brivo::win::Narrow((standin_->state() / "release" / release_).wstring()),
                       "");
      }
      standin_->RemoveScripts("e2e-");
      RemoveUpdateTree();
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, KEY_WOW64_32KEY, 0);
    }
    UpdateProgram::TearDown();
  }
  void RemoveUpdateTree() {
    std::error_code ec;
    std::filesystem::remove_all(standin_->state() / "files" / "pub" / "brivoplayer" / "update",
                                ec);
  }
  std::size_t Requests(const std::string& path) const {
    return standin_->Records("GET", path).size();
  }
  // Installs; the service is registered for demand start and stopped, the task exists and the
  // update state is that of a fresh installation.
  void Install() {
    ASSERT_EQ(RunProgram(L"-install"), 0);
    ServiceHandle s(kServiceName);
    ASSERT_TRUE(s.exists()) << ::GetLastError();
    const ServiceHandle::Config config = s.QueryConfig();
    EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config.service_type & 0xFF, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.binary_path, L"\"" + ProgramPath() + L"\"");
    EXPECT_EQ(config.display_name, L"Velmont Brivo Player Update Service");
    EXPECT_FALSE(config.description.empty());
    EXPECT_EQ(s.State(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(TaskExists());
    EXPECT_TRUE(TaskRunsThisProgram());
    EXPECT_EQ(StateDword(kUpdateAttempts), 0u);
    EXPECT_EQ(ProcessRegistry().ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck),
              0u);
    EXPECT_EQ(StateDword(kCheckFrequency), 1u);
  }

  std::optional<brivo::testing::StandInServer> standin_;
  std::string release_;
};

// The entries of the console run and of the service process, apart from the console's 1604
// (its StartService returns while the new service process already writes). Both processes load
// the settings before the dispatcher: 1629 (server domain), 1614 (auto-update not disabled),
// 1615 (silent updating on); the opening entries come before that and so never appear.
const std::vector<std::string> kConsoleRun = {"info 1629 localhost", "info 1614", "info 1615",
                                              "info 1618", "info 1619 1063"};
const std::vector<std::string> kServicePreparation = {"info 1629 localhost", "info 1614",
                                                      "info 1615", "info 1618"};

TEST_F(UpdateServiceEndToEnd, InstallThenATaskRunChecksOnceInTheServiceThenUninstall) {
  // A machine that has been checking for a while: "-install" starts it afresh.
  Registry& r = ProcessRegistry();
  ASSERT_TRUE(r.WriteDword(kUpdateStateKey, kUpdateAttempts, 4));
  ASSERT_TRUE(r.WriteQword(kUpdateStateKey, kLastUpdateCheck, 12345));
  ASSERT_TRUE(r.WriteDword(kUpdateStateKey, kCheckFrequency, 2));
  Install();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(NewLogEntries().empty());  // a switch run is not verbose, and nothing failed

  Put(kSettings);
  const std::size_t current_major = Requests(kCurrentMajor);
  const std::size_t versions = Requests(kVersions);
  const std::uint64_t before = Now();
  const std::size_t log_before_run = NewLogEntries().size();
  // The console process waits for the dispatcher (about ten seconds under Wine), then asks the
  // manager to start the service.
  ASSERT_EQ(RunProgram(L""), 0);
  std::vector<std::string> entries;
  {
    ServiceHandle s(kServiceName);
    ASSERT_TRUE(WaitUntil(
        [&] {
          entries = NewLogEntries();
          return Count(entries, "info 1620") == 1 && s.State() == SERVICE_STOPPED;
        },
        60000))
        << "the service did not run its check and stop; state " << s.State();
  }  // a deleted service stays listed while a handle to it is open
  const std::uint64_t after = Now();
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(log_before_run));

  // The console run started the service once, after its dispatcher call had failed.
  ASSERT_EQ(Count(entries, "info 1604"), 1);
  EXPECT_GT(IndexOf(entries, "info 1604"), IndexOf(entries, "info 1619 1063"));
  entries.erase(entries.begin() + IndexOf(entries, "info 1604"));
  // Then, in order: the service process's preparation, one update check (fetching the
  // current-major document, 1631, and the installed flavour's version document, 1630; the
  // Plugin is up to date, so no rule entry), the dispatcher's return.
  std::vector<std::string> expected = kConsoleRun;
  expected.insert(expected.end(), kServicePreparation.begin(), kServicePreparation.end());
  for (const std::string& e : std::vector<std::string>{"info 1608", "info 1631 " + kCurrentMajor,
                                                       "info 1630 " + kVersions, "info 1612",
                                                       "info 1620"}) {
    expected.push_back(e);
  }
  EXPECT_EQ(entries, expected);

  // Each document was fetched once, by the service process only.
  EXPECT_EQ(Requests(kCurrentMajor) - current_major, 1u);
  EXPECT_EQ(Requests(kVersions) - versions, 1u);
  // Nothing to update: the check time is recorded, the frequency comes from the version
  // document, no attempt is counted.
  const auto checked = r.ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck);
  ASSERT_TRUE(checked.has_value());
  EXPECT_GE(*checked, before);
  EXPECT_LE(*checked, after);
  EXPECT_EQ(StateDword(kCheckFrequency), 3u);
  EXPECT_EQ(StateDword(kUpdateAttempts), 0u);
  EXPECT_EQ(Config(), kSettings);  // the update mode stays

  // "-uninstall": state, task and service go; stopping the stopped service fails (logged, since
  // errors always are) and does not count.
  const std::size_t log_before_uninstall = NewLogEntries().size();
  ASSERT_EQ(RunProgram(L"-uninstall"), 0);
  entries = NewLogEntries();
  EXPECT_EQ(std::vector<std::string>(entries.begin() +
                                         static_cast<std::ptrdiff_t>(log_before_uninstall),
                                     entries.end()),
            std::vector<std::string>{"error 1226 1062"});
  EXPECT_FALSE(TaskExists());
  EXPECT_TRUE(scm::WaitUntilGone(kServiceName));
  EXPECT_FALSE(r.KeyExists(RegistryView::k32, kUpdateStateKey));
  EXPECT_EQ(Config(), kSettings);  // uninstalling the update service leaves the policy alone
}

// The check does not look at the stop event: a stop control while it waits for the server is
// recorded at once, the service reports stop-pending, and it stops once the check is done.
TEST_F(UpdateServiceEndToEnd, StopDuringTheCheckIsRecordedAndTheServiceStopsAfterIt) {
  Install();
  if (HasFatalFailure()) return;
  Put(kSettings);
  // The current-major document is held back until released (at the latest after 25 s, before
  // WinHTTP's 30-second receive time-out). The options follow the status on the first line.
  release_ = "e2e-stop-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(::GetTickCount64());
  standin_->Script("e2e-", "GET", kCurrentMajor, "200 delay=25 release=" + release_,
                   "<version><Player major='32' majorBeta='33'/></version>");
  const std::size_t current_major = Requests(kCurrentMajor);
  const std::size_t log_before_run = NewLogEntries().size();

  ASSERT_EQ(RunProgram(L""), 0);
  ServiceHandle s(kServiceName);
  ASSERT_TRUE(WaitUntil([&] { return Requests(kCurrentMajor) > current_major; }, 60000))
      << "the service did not ask the server; state " << s.State();
  EXPECT_EQ(s.State(), static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_TRUE(s.SendStop()) << ::GetLastError();
  std::vector<std::string> entries;
  ASSERT_TRUE(WaitUntil(
      [&] {
        entries = NewLogEntries();
        return Count(entries, "info 1623") == 1;
      },
      30000));
  EXPECT_EQ(s.State(), static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_EQ(Count(entries, "info 1612"), 0);  // the check still waits for its document
  EXPECT_EQ(Count(entries, "info 1620"), 0);

  WriteFileBytes(brivo::win::Narrow((standin_->state() / "release" / release_).wstring()), "");
  ASSERT_TRUE(WaitUntil(
      [&] {
        entries = NewLogEntries();
        return Count(entries, "info 1620") == 1 && s.State() == SERVICE_STOPPED;
      },
      60000))
      << "the service did not stop after its check; state " << s.State();
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(log_before_run));
  entries.erase(std::remove(entries.begin(), entries.end(), "info 1604"), entries.end());

  // The control (1 = stop) and the stop are recorded between the start and the end of the
  // check, which went on to the version document after the stop.
  const std::ptrdiff_t start = IndexOf(entries, "info 1608");
  const std::ptrdiff_t control = IndexOf(entries, "info 1622 1");
  const std::ptrdiff_t stop = IndexOf(entries, "info 1623");
  const std::ptrdiff_t versions = IndexOf(entries, "info 1630 " + kVersions);
  const std::ptrdiff_t end = IndexOf(entries, "info 1612");
  EXPECT_LT(start, control);
  EXPECT_EQ(stop, control + 1);
  EXPECT_LT(stop, versions);
  EXPECT_LT(versions, end);
  EXPECT_EQ(IndexOf(entries, "info 1620"), static_cast<std::ptrdiff_t>(entries.size()) - 1);
  EXPECT_EQ(Count(entries, "info 1622 1"), 1);
  EXPECT_EQ(Count(entries, "info 1608"), 1);
  EXPECT_EQ(StateDword(kCheckFrequency), 3u);  // the check finished its bookkeeping
}

}  // namespace
}  // namespace brivo::update::win
