// The update service end to end under Wine: installed with its task through "-install", started
// by a console run without arguments as the hourly task would, one update check in the service
// process against the HTTPS stand-in of the update server (tools/testservers), a stop control
// while that check waits for the server, and "-uninstall". Asserted from the install log, the
// service manager, the update-state key and the stand-in's records; "-uninstall" while the
// check downloads. The server's tree is the one `publish build` made from
// update/win/testing/releases/release.json (Plugin 32.0.0.9 on the release channel, checked every
// two days); hostile answers are scripted over it. Skips loudly without the stand-in or the tree;
// holds the stand-in's update tree (RESOURCE_LOCK standin_update).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shared/winhttp/testing/standin_support.h"
#include "tools/installlog/installlog_tool.h"
#include "update/service/update_program_fixture.h"
#include "update/win/testing/published_trees.h"

namespace brivo::update::win {
namespace {

using namespace program_testing;  // NOLINT: the fixture's helpers, in this test only

constexpr wchar_t kPluginKey[] = L"Software\\Tessaline\\BrivoPlayerPlugin";
const std::string kSau = "/pub/brivoplayer/update/current/sau";
const std::string kCurrentMajor = kSau + "/currentmajor.xml";
// Where an installation of the release's own version (32.0.0.9) looks.
const std::string kVersions = kSau + "/32/xml/version.xml";
constexpr wchar_t kPublishedPlugin[] = L"32.0.0.9";
constexpr wchar_t kOlderPlugin[] = L"31.0.0.5";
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
    tree_ = win::testing::PublishedTree("release");
    if (!tree_) {
      std::fprintf(stderr, "\n*** SKIPPED *** %s\n", win::testing::kNoPublishedTree);
      standin_.reset();
      GTEST_SKIP() << win::testing::kNoPublishedTree;
    }
    RemoveUpdateTree();
    ASSERT_TRUE(standin_->PutTree(*tree_));
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, KEY_WOW64_32KEY, 0);
    // The installed Plugin is the one the server offers: the check finds nothing to do.
    ASSERT_TRUE(SeedPluginVersion(kPublishedPlugin));
  }
  void TearDown() override {
    if (standin_) {
      // An unused held answer is withdrawn (one in use ends by its delay).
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
  std::optional<std::filesystem::path> tree_;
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
          entries = NewLogEntries(log_before_run);
          return Count(entries, "info 1620") == 1 && s.State() == SERVICE_STOPPED;
        },
        60000))
        << "the service did not run its check and stop; state " << s.State();
  }  // a deleted service stays listed while a handle to it is open
  const std::uint64_t after = Now();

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
  // document (the release's two days), no attempt is counted.
  const auto checked = r.ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck);
  ASSERT_TRUE(checked.has_value());
  EXPECT_GE(*checked, before);
  EXPECT_LE(*checked, after);
  EXPECT_EQ(StateDword(kCheckFrequency), 2u);
  EXPECT_EQ(StateDword(kUpdateAttempts), 0u);
  EXPECT_EQ(Config(), kSettings);  // the update mode stays

  // "-uninstall": state, task and service go; stopping the stopped service fails (logged, since
  // errors always are) and does not count.
  const std::size_t log_before_uninstall = NewLogEntries().size();
  ASSERT_EQ(RunProgram(L"-uninstall"), 0);
  EXPECT_EQ(NewLogEntries(log_before_uninstall), std::vector<std::string>{"error 1226 1062"});
  EXPECT_FALSE(TaskExists());
  EXPECT_TRUE(scm::WaitUntilGone(kServiceName));
  EXPECT_FALSE(r.KeyExists(RegistryView::k32, kUpdateStateKey));
  EXPECT_EQ(Config(), kSettings);  // uninstalling the update service leaves the policy alone
}

// A stop control while the check waits for the server: the request fails, the check ends
// there and records nothing, and the service stops. Wine's WinHTTP does not end a blocked call
// when its handle is closed, and under Wine the held receive fails here whether or not the
// stop closed its handle, so that the stop closes the request in flight is tested through the
// adapter's fake (request_cancel_win_test.cpp); this test pins what the check makes of it.
TEST_F(UpdateServiceEndToEnd, AStopDuringTheCheckEndsItsRequestAndRecordsNothing) {
  Install();
  if (HasFatalFailure()) return;
  Put(kSettings);
  // The current-major document is held back for 10 s (before WinHTTP's 30-second receive
  // time-out), by the stand-in alone: the stop, sent as soon as the request arrives, must have
  // ended the request long before the answer comes.
  standin_->Script("e2e-", "GET", kCurrentMajor, "200 delay=10",
                   ReadFileBytes((*tree_ / kCurrentMajor.substr(1)).string()));
  const std::size_t current_major = Requests(kCurrentMajor);
  const std::size_t versions = Requests(kVersions);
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
        entries = NewLogEntries(log_before_run);
        return Count(entries, "info 1623") >= 1;
      },
      30000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        entries = NewLogEntries(log_before_run);
        return Count(entries, "info 1620") == 1 && s.State() == SERVICE_STOPPED;
      },
      60000))
      << "the service did not stop; state " << s.State();
  entries.erase(std::remove(entries.begin(), entries.end(), "info 1604"), entries.end());

  // The control (1 = stop) and the stop are recorded after the check began; the held request
  // failed at its receive (the error differs between Windows and Wine), no further document was
  // asked for, and the check ended with its stop entry.
  const std::ptrdiff_t start = IndexOf(entries, "info 1608");
  const std::ptrdiff_t control = IndexOf(entries, "info 1622 1");
  EXPECT_LT(start, control);
  EXPECT_EQ(IndexOf(entries, "info 1623"), control + 1);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.starts_with("warning 1474 "); }),
            1)
      << ::testing::PrintToString(entries);
  EXPECT_EQ(Count(entries, "info 1623"), 2);  // the handler's and the check's
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
            (std::vector<std::string>{"info 1623", "info 1612", "info 1620"}));
  EXPECT_EQ(Requests(kVersions), versions);
  EXPECT_EQ(Count(entries, "info 1630 " + kVersions), 0);
  // Nothing recorded: the state is the fresh installation's.
  EXPECT_EQ(StateDword(kCheckFrequency), 1u);
  EXPECT_EQ(ProcessRegistry().ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck),
            0u);
}

// "-uninstall" while the check downloads a package the server holds back: the uninstall stops
// the service and waits for it to stop before it removes the update state, so the check's
// writes cannot outlive the uninstall; the stop keeps the installer from starting. The hold ends
// by the stand-in's delay (no test action), so an uninstall that did not wait would end while
// the download is still held.
TEST_F(UpdateServiceEndToEnd, UninstallDuringTheDownloadWaitsForTheStopAndLeavesNothing) {
  // An installation of the major before: the release's Plugin is newer.
  const std::string package = kSau + "/31/install/install_all_win_pl_sgn.z";
  ASSERT_TRUE(SeedPluginVersion(kOlderPlugin));
  Install();
  if (HasFatalFailure()) return;
  Put(kSettings);
  standin_->Script("e2e-", "GET", package, "200 delay=15", "not a package");
  const std::size_t downloads = Requests(package);
  const std::size_t log_before_run = NewLogEntries().size();

  ASSERT_EQ(RunProgram(L""), 0);
  {
    ServiceHandle s(kServiceName);
    ASSERT_TRUE(WaitUntil([&] { return Requests(package) > downloads; }, 60000))
        << "the service did not start its download; state " << s.State();
  }
  // The uninstall runs while the download is held.
  std::wstring command = L"\"" + ProgramPath() + L"\" -uninstall";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi))
      << ::GetLastError();
  ::CloseHandle(pi.hThread);
  bool check_ended_first = false;
  const bool uninstalled = WaitUntil(
      [&] {
        if (::WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) return false;
        check_ended_first = Count(NewLogEntries(), "info 1612") == 1;
        return true;
      },
      90000);
  DWORD exit_code = 99;
  if (!uninstalled) ::TerminateProcess(pi.hProcess, exit_code);
  ::GetExitCodeProcess(pi.hProcess, &exit_code);
  ::CloseHandle(pi.hProcess);
  ASSERT_TRUE(uninstalled) << "-uninstall did not end";
  EXPECT_EQ(exit_code, 0u);
  EXPECT_TRUE(check_ended_first) << "-uninstall ended while the check still ran";
  EXPECT_TRUE(scm::WaitUntilGone(kServiceName)) << "the service did not stop and go";

  std::vector<std::string> entries = NewLogEntries(log_before_run);
  // The download began (1632: an update is needed; 1601: the Plugin's full package), the stop
  // came during it, and neither the verification nor the installer followed.
  EXPECT_GE(Count(entries, "info 1632"), 1);
  EXPECT_LT(IndexOf(entries, "info 1601"), IndexOf(entries, "info 1623"));
  EXPECT_EQ(Count(entries, "info 1623"), 2);  // the handler's and the check's
  for (const char* absent : {"info 1602", "info 1610"}) EXPECT_EQ(Count(entries, absent), 0);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.starts_with("error 1217"); }),
            0);
  EXPECT_FALSE(ProcessRegistry().KeyExists(RegistryView::k32, kUpdateStateKey));
  EXPECT_FALSE(TaskExists());
}

// ---- a hostile update server ----

// The entry, or the entry followed by its details ("error 1217" matches "error 1217 2148").
bool Matches(const std::string& entry, const std::string& expected) {
  return entry == expected || entry.starts_with(expected + " ");
}

// Whether `expected` appear in `entries` in this order (others may lie between).
bool InOrder(const std::vector<std::string>& entries, const std::vector<std::string>& expected) {
  auto it = entries.begin();
  for (const std::string& e : expected) {
    it = std::find_if(it, entries.end(), [&](const std::string& x) { return Matches(x, e); });
    if (it == entries.end()) return false;
    ++it;
  }
  return true;
}

struct HostileRow {
  const char* name;
  std::string path;     // the document the server answers with `body`
  std::string options;  // after the status on the script's first line
  std::string body;
  bool update_due;      // the installed Plugin is older than the release's
  std::vector<std::string> entries;  // the check's failure, in order
};

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A 20,000-entry patch document naming the Plugin's installed file with digests it does not
// have: each entry is checked, the file's digest is taken once.
std::string ManyPatchEntries() {
  std::string out;
  const std::string hashes = "hash32='" + std::string(64, 'b') + "' hash64='" +
                             std::string(64, 'a') + "'";
  for (int i = 0; i < 20000; ++i) {
    out += "<patch><Plugin " + hashes + " path='p" + std::to_string(i) + "'/></patch>";
  }
  return out;
}

// Each row: the service checks once against a server that answers one document with hostile
// bytes. The check ends with the row's failure code, the service reports that it stopped, and
// the install log reads back clean with the installlog tool: every entry well formed, none
// forged by the server's text.
TEST_F(UpdateServiceEndToEnd, AHostileServerEndsTheCheckWithItsFailureAndACleanLog) {
  const std::string patch_doc = kSau + "/31/xml/patch.xml";
  const HostileRow rows[] = {
      {"deep nesting", kCurrentMajor, "200", Repeated("<v>", 20000) + Repeated("</v>", 20000),
       false, {"warning 1457", "warning elements nested too deeply", "warning 1476",
               "info 1432"}},
      {"endless body", kCurrentMajor, "200 endless=8", "<version>", false,
       {"warning 1472 223", "warning 1475", "info 1432"}},
      {"20,000-entry patch document", patch_doc, "200", ManyPatchEntries(), true,
       {"info 1632", "info 1601", "error 1217", "error 1300"}},
      {"control characters in the error remainder", kCurrentMajor, "200",
       "<version/>\r\nX\r\n2020-1-1+0-0-0.0 [info] 1602\r\n", false,
       {"warning 1457", "warning 1476", "info 1432"}},
      // A quote in the root's name once hid the nesting from a scan before the parser, and
      // 20,000 levels overflowed the service thread's stack: no 1612, no 1620.
      {"quoted deep nesting", kCurrentMajor, "200", "<version\">" + Repeated("<a>", 20000),
       false, {"warning 1457", "warning elements nested too deeply", "warning 1476",
               "info 1432"}},
      {"body of NUL bytes", kCurrentMajor, "200",
       "<version>" + std::string(std::size_t{5} << 20, '\0'), false,
       {"warning 1472 223", "warning 1475", "info 1432"}},
      {"parse remainder that starts with a code", kCurrentMajor, "200", "<version x 1217 0",
       false, {"warning 1457", "warning expected = at: 1217 0", "warning 1476", "info 1432"}},
      {"patch document of empty entries", patch_doc, "200", Repeated("<patch/>", 500000), true,
       {"info 1632", "warning 1447", "warning 1448 499900", "info 1601", "error 1300"}},
  };
  Install();
  if (HasFatalFailure()) return;
  Put(kSettings);
  // The Plugin's installed file, for the patch entries' digest.
  const std::string player = brivo_ + "\\hostile-player.bin";
  ASSERT_TRUE(WriteFileBytes(player, "an installed player file"));
  {
    HKEY h = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = brivo::win::Widen(player);
    ::RegSetValueExW(h, L"PlayerPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(h);
  }
  Registry& r = ProcessRegistry();
  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Due at once, as after an installation.
    ASSERT_TRUE(r.WriteDword(kUpdateStateKey, kUpdateAttempts, 0));
    ASSERT_TRUE(r.WriteQword(kUpdateStateKey, kLastUpdateCheck, 0));
    ASSERT_TRUE(SeedPluginVersion(row.update_due ? kOlderPlugin : kPublishedPlugin));
    if (row.path == patch_doc) {
      standin_->PutFile(patch_doc, row.body);
    } else {
      standin_->Script("e2e-", "GET", row.path, row.options, row.body);
    }
    const std::size_t log_before = NewLogEntries().size();
    const ULONGLONG started = ::GetTickCount64();
    ServiceHandle s(kServiceName);
    ASSERT_TRUE(::StartServiceW(s.service(), 0, nullptr)) << ::GetLastError();
    std::vector<std::string> entries;
    // Only this run's entries: the service reports STOPPED a moment before its dispatcher's
    // entry is written, and the row before left one of those already.
    ASSERT_TRUE(WaitUntil(
        [&] {
          entries = NewLogEntries(log_before);
          return Count(entries, "info 1620") > 0 && s.State() == SERVICE_STOPPED;
        },
        120000))
        << "the service did not stop; state " << s.State();
    std::printf("[ %s: the service ran and stopped in %llu ms ]\n", row.name,
                static_cast<unsigned long long>(::GetTickCount64() - started));
    standin_->RemoveScripts("e2e-");

    std::vector<std::string> expected = row.entries;
    expected.push_back("info 1612");
    expected.push_back("info 1620");
    EXPECT_TRUE(InOrder(entries, expected)) << ::testing::PrintToString(entries);
    EXPECT_EQ(Count(entries, "info 1612"), 1);
    EXPECT_EQ(Count(entries, "info 1602"), 0);  // no installer, and no entry forged as one
    std::size_t characters = 0;
    for (const std::string& e : entries) {
      EXPECT_EQ(e.find_first_of("\r\n"), std::string::npos) << e;
      EXPECT_FALSE(e.starts_with("warning 1217")) << e;  // 1217 is the service's only as an error
      characters += e.size() + 30;  // with the time stamp and the line end
    }
    EXPECT_LE(characters * 2, std::size_t{32} << 10) << "bytes of install log in one check";

    // The tool reads the whole log without a damaged part, and no entry of it claims an
    // installer started (the forged line may only appear escaped inside another entry's text:
    // each printed line is the time, then the entry's own level).
    std::ostringstream out, err;
    EXPECT_EQ(brivo::tools::RunInstallLogTool({log_}, out, err), 0) << err.str();
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      const std::size_t level = line.find(" [");
      EXPECT_FALSE(level != std::string::npos &&
                   line.compare(level, 12, " [info] 1602") == 0)
          << line;
    }
  }
  ::DeleteFileW(brivo::win::Widen(player).c_str());
}

}  // namespace
}  // namespace brivo::update::win
