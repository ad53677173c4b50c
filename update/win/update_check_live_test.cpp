// One update check for real under Wine, as the service runs it (RunProcessUpdateCheck) on the
// stores a user's machine has: the prefix's tvs.cfg (the settings are loaded from it, the
// notify switch is written to it), the update state and player flavours in the registry views
// the check reads, and the install log beside tvs.cfg. Manifests and packages come from the
// loopback update stand-in (tools/testservers) over WinHTTP and TLS: the trees `publish build`
// made from testing/releases (the stub installer signed by the test PKI's signer, standing in
// for the player installer); packages are verified by crypt32 against the test root.
// The document paths are the server's fixed ones, so these tests hold the stand-in's update
// tree for themselves (RESOURCE_LOCK standin_update), and they run serially (tvs.cfg, the
// install log and the registry keys are the prefix's). Whatever was there before is put back.
#include <windows.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "shared/settings/config_store.h"
#include "shared/winhttp/testing/standin_support.h"
#include "shared/win32/utf.h"
#include "update/core/install_log_reader.h"
#include "update/core/update_state.h"
#include "update/win/file_digest_win.h"
#include "update/win/install_log_win.h"
#include "update/win/registry_win.h"
#include "update/win/test_pki.h"
#include "update/win/test_support.h"
#include "update/win/testing/published_trees.h"
#include "update/win/update_check_win.h"
#include "update/win/update_process.h"

namespace brivo::update::win {
namespace {

namespace fs = std::filesystem;
using brivo::win::Narrow;
using brivo::win::Widen;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::ScratchFolder;
using testing::TestPkiFile;
using testing::WriteFileBytes;

constexpr wchar_t kAxKey[] = L"Software\\Tessaline\\BrivoPlayerActiveX";
constexpr wchar_t kPlKey[] = L"Software\\Tessaline\\BrivoPlayerPlugin";
constexpr wchar_t kPepKey[] = L"Software\\Tessaline\\BrivoPlayerPepper";
constexpr wchar_t kStateKeyW[] = L"SOFTWARE\\Tessaline\\BrivoPlayerSAU";
constexpr wchar_t kParentKey[] = L"Software\\Tessaline";
const std::string kSau = "pub/brivoplayer/update/current/sau";
const std::string kPlPackage = "/" + kSau + "/31/install/install_all_win_pl_sgn.z";
const std::string kAxPackage = "/" + kSau + "/31/install/install_all_win_ax_sgn.z";
const std::string kPlPatch = "/" + kSau + "/31/install/patch/p31/patch_all_win_pl_sgn.z";
const std::string kCurrentMajor = "/" + kSau + "/currentmajor.xml";
const std::string kVersionDoc = "/" + kSau + "/31/xml/version.xml";
const std::string kPublishedVersionDoc = "/" + kSau + "/32/xml/version.xml";

// A 1 March 2015 check time: long past, and distinguishable from any time this test writes.
constexpr std::uint64_t kLongAgo = 130'695'000'000'000'000ULL;

std::uint64_t FileTimeNow() {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A registry key's values as the test found them, put back (or the key removed) at the end.
class SavedKey {
 public:
  SavedKey(const wchar_t* key, REGSAM view) : key_(key), view_(view) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &h) != ERROR_SUCCESS) return;
    existed_ = true;
    for (DWORD i = 0;; ++i) {
      std::vector<wchar_t> name(16384);
      DWORD name_len = static_cast<DWORD>(name.size());
      DWORD type = 0;
      DWORD size = 0;
      if (::RegEnumValueW(h, i, name.data(), &name_len, nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS) {
        break;
      }
      std::vector<BYTE> data(size);
      name_len = static_cast<DWORD>(name.size());
      if (::RegEnumValueW(h, i, name.data(), &name_len, nullptr, &type, data.data(), &size) ==
          ERROR_SUCCESS) {
        values_.push_back({std::wstring(name.data(), name_len), type, data});
      }
    }
    ::RegCloseKey(h);
  }
  SavedKey(const SavedKey&) = delete;
  SavedKey& operator=(const SavedKey&) = delete;
  ~SavedKey() {
    // The keys the test writes have no subkeys; a parent that had none before and has some
    // now (another program's) is left alone by RegDeleteKeyExW.
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_, view_, 0);
    if (!existed_) return;
    HKEY h = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_, 0, nullptr, 0, KEY_SET_VALUE | view_, nullptr,
                          &h, nullptr) != ERROR_SUCCESS) {
      return;
    }
    for (const auto& v : values_) {
      ::RegSetValueExW(h, v.name.c_str(), 0, v.type, v.data.data(),
                       static_cast<DWORD>(v.data.size()));
    }
    ::RegCloseKey(h);
  }

 private:
  struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const wchar_t* key_;
  REGSAM view_;
  bool existed_ = false;
  std::vector<Value> values_;
};

bool SeedString(const wchar_t* key, REGSAM view, const wchar_t* name, const std::wstring& s) {
  HKEY h = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                        &h, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                                   static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t))) ==
                  ERROR_SUCCESS;
  ::RegCloseKey(h);
  return ok;
}

fs::path StandInState() {
  const char* state = std::getenv("BRIVO_STANDIN_STATE");
  if (state == nullptr || *state == '\0') return {};
  std::string path = state;
  if (path[0] == '/') path = "Z:" + path;
  return fs::path(path);
}

// "<count> GET <path>" lines of the stand-in.
int Count(const fs::path& state, const std::string& path) {
  std::ifstream in(state / "counts.txt");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int count = 0;
    std::string method, p;
    if (words >> count >> method >> p && method == "GET" && p == path) n = count;
  }
  return n;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The entry is there: "[level] code" alone or followed by its details.
bool HasEntry(const std::vector<std::string>& log, const std::string& entry) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& e) {
    return e == entry || e.starts_with(entry + " ");
  });
}

// tvs.cfg as an administrator would leave it; an unrelated key rides along to show that the
// check's own write keeps it.
std::string Config(bool silent, bool disabled, const std::string& host, bool verbose = true) {
  return std::string("DisableAnalytics=0\r\n") +
         (verbose ? "SilentAutoUpdateVerboseLogging=1\r\n" : "") +
         "SilentAutoUpdateServerDomain=" + host + "\r\nAutoUpdateDisable=" +
         (disabled ? "1" : "0") + "\r\nSilentAutoUpdateEnable=" + (silent ? "1" : "0") + "\r\n";
}
const std::string kSilent = Config(true, false, "localhost");

// The installed versions: of the major before the release's (it looks in 31/, where the
// release's 32.0.0.9 is offered), and the release's own (it looks in 32/: nothing to do).
constexpr wchar_t kOlder[] = L"31.0.0.5";
constexpr wchar_t kPublished[] = L"32.0.0.9";

enum class LastCheck { kAbsent, kLongPast, kAnHourAgo };
enum class Written { kUnchanged, kNow };

struct LiveCase {
  std::string name;
  std::string config = kSilent;  // tvs.cfg before the check
  int os_class = 2;
  // Installed versions in the flavour keys ("" : not installed).
  std::wstring activex, plugin, pepper;
  bool patch_files = false;  // Plugin player files in both views: those the release's patch names
  std::string tree = "release";  // the publish-built tree served (testing/releases/<tree>.json)
  bool serve_current_major = true;
  bool other_root_packages = false;  // the tree's packages replaced by another root's
  // The update state before the check.
  LastCheck last = LastCheck::kLongPast;
  std::optional<std::uint32_t> frequency = 3;
  std::optional<std::uint32_t> attempts = 2;

  // After the check.
  Written last_after = Written::kUnchanged;
  std::optional<std::uint32_t> frequency_after;  // none: as it was
  std::optional<std::uint32_t> attempts_after;   // none: as it was
  std::string config_after;                      // "" : unchanged
  std::vector<std::string> log_has;
  std::vector<std::string> log_lacks;
  std::optional<std::vector<std::string>> log_exactly;  // the whole of what the run appended
  std::string installer_args;  // "" : no installer runs
  std::map<std::string, int> fetches;  // stand-in requests per path during the check
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

LiveCase Named(std::string name) {
  LiveCase c;
  c.name = std::move(name);
  return c;
}

std::vector<LiveCase> Cases() {
  std::vector<LiveCase> cases;
  {
    LiveCase c = Named("GateClosedByDisable");
    c.config = Config(true, true, "localhost");  // disabled wins over silent
    c.plugin = kOlder;
    c.log_has = {"[info] 1613", "[info] 1615", "[info] 1608", "[info] 1612"};
    c.log_lacks = {"[info] 1632"};
    c.fetches = {{kCurrentMajor, 0}, {kPlPackage, 0}};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("GateClosedNotSilent");
    c.config = Config(false, false, "localhost");
    c.plugin = kOlder;
    c.log_has = {"[info] 1614", "[info] 1616", "[info] 1608", "[info] 1612"};
    c.fetches = {{kCurrentMajor, 0}};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("NotDue");
    c.plugin = kOlder;
    c.last = LastCheck::kAnHourAgo;
    c.frequency = 1;
    c.log_has = {"[info] 1608", "[info] 1612"};
    c.fetches = {{kCurrentMajor, 0}, {kVersionDoc, 0}};
    cases.push_back(c);
  }
  {
    // Nothing listens on 127.0.0.3:443; the host comes from tvs.cfg.
    LiveCase c = Named("ServerUnreachable");
    c.config = Config(true, false, "127.0.0.3");
    c.plugin = kOlder;
    c.last_after = Written::kNow;
    c.frequency_after = 1;
    c.log_has = {"[info] 1629 127.0.0.3", "[warning] 1475", "[info] 1432"};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("CurrentMajorMissing");
    c.plugin = kOlder;
    c.serve_current_major = false;
    c.last = LastCheck::kAbsent;
    c.last_after = Written::kNow;
    c.frequency_after = 1;
    c.log_has = {"[info] 1432"};
    c.log_lacks = {"[info] 1630"};
    c.fetches = {{kCurrentMajor, 1}, {kVersionDoc, 0}};
    cases.push_back(c);
  }
  {
    // Without verbose logging only the error reaches the log.
    LiveCase c = Named("SeventhAttemptNothingToUpdate");
    c.config = Config(true, false, "localhost", false);
    c.plugin = kPublished;
    c.frequency = 1;
    c.attempts = 7;
    c.last_after = Written::kNow;
    c.frequency_after = 2;
    c.config_after =
        "DisableAnalytics=0\r\nSilentAutoUpdateServerDomain=localhost\r\n"
        "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\n";
    c.log_exactly = std::vector<std::string>{"[error] 1301"};
    c.fetches = {{kCurrentMajor, 1}, {kPublishedVersionDoc, 1}};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("SeventhAttemptWithAnUpdateDue");
    c.plugin = kOlder;
    c.attempts = 9;
    c.last_after = Written::kNow;
    c.frequency_after = 2;
    c.config_after =
        "DisableAnalytics=0\r\nSilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain="
        "localhost\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\n";
    c.log_has = {"[info] 1632", "[error] 1301"};
    c.log_lacks = {"[info] 1610"};
    c.fetches = {{kPlPackage, 0}};
    cases.push_back(c);
  }
  {
    // Two flavours in one base folder: their version document is fetched once.
    LiveCase c = Named("NothingToUpdate");
    c.plugin = kPublished;
    c.pepper = kPublished;
    c.last_after = Written::kNow;
    c.frequency_after = 2;
    c.log_has = {"[info] 1630 " + kPublishedVersionDoc};
    c.log_lacks = {"[info] 1632", "[info] 1633"};
    c.fetches = {{kCurrentMajor, 1}, {kPublishedVersionDoc, 1}};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("OutdatedActiveXOnOsClass3IsLeftAlone");
    c.os_class = 3;
    c.activex = kOlder;
    c.plugin = kPublished;
    c.attempts = std::nullopt;
    c.last_after = Written::kNow;
    c.frequency_after = 2;
    c.log_lacks = {"[info] 1632", "[info] 1609"};
    c.fetches = {{kAxPackage, 0}};
    cases.push_back(c);
  }
  {
    // minimum.json: the Plugin's release needs 31.0.0.6 installed.
    LiveCase c = Named("BelowTheMinimumVersion");
    c.plugin = kOlder;
    c.tree = "minimum";
    c.last_after = Written::kNow;
    c.frequency_after = 2;
    c.log_has = {"[info] 1633"};
    c.log_lacks = {"[info] 1632"};
    c.fetches = {{kPlPackage, 0}};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("PackageOfAnotherRootIsRefused");
    c.plugin = kOlder;
    c.other_root_packages = true;
    c.last_after = Written::kNow;
    c.frequency_after = 2;
    c.attempts_after = 3;
    c.log_has = {"[error] 1217", "[error] 1300"};
    c.log_lacks = {"[info] 1610"};
    c.fetches = {{kPlPackage, 1}};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("OutdatedPluginOnOsClass3GetsTheFullPackage");
    c.os_class = 3;
    c.activex = kOlder;
    c.plugin = kOlder;
    c.attempts_after = 3;
    c.log_has = {"[info] 1632", "[info] 1601", "[info] 1602", "[info] 1610"};
    c.log_lacks = {"[info] 1600", "[info] 1609"};
    c.installer_args = "-install -iv 9";
    c.fetches = {{kAxPackage, 0}, {kPlPackage, 1}};
    cases.push_back(c);
  }
  {
    // Both outdated: only the first in order is updated; the check time stays for the next.
    LiveCase c = Named("ActiveXFirstOnOsClass2");
    c.activex = kOlder;
    c.plugin = kOlder;
    c.attempts = std::nullopt;
    c.attempts_after = 1;
    c.log_has = {"[info] 1609"};
    c.log_lacks = {"[info] 1610"};
    c.installer_args = "-install -iv 9";
    c.fetches = {{kAxPackage, 1}, {kPlPackage, 0}};
    cases.push_back(c);
  }
  {
    LiveCase c = Named("MatchingPatchHashesStartThePatchMode");
    c.plugin = kOlder;
    c.patch_files = true;
    c.attempts = 6;
    c.attempts_after = 7;
    c.log_has = {"[info] 1637", "[info] 1610"};
    c.installer_args = "-install -iv 11";
    c.fetches = {{kPlPatch, 1}, {kPlPackage, 0}};
    cases.push_back(c);
  }
  return cases;
}

// The prefix's machine-wide stores the check uses, put back as they were at the end: tvs.cfg
// and the install log beside it (the folder is not assumed empty or even present), the player
// flavour keys in both views and the update state key.
class MachineStores {
 public:
  MachineStores() {
    config_path_ = SASM::ConfigurationFilePath();
    log_path_ = ProcessInstallLogPath();
    brivo_ = config_path_.substr(0, config_path_.rfind('\\'));
    tessal_ = brivo_.substr(0, brivo_.rfind('\\'));
    created_tessal_ = !FileExists(tessal_);
    created_brivo_ = !FileExists(brivo_);
    testing::MakeFolder(tessal_);
    testing::MakeFolder(brivo_);
    had_config_ = FileExists(config_path_);
    if (had_config_) config_ = ReadFileBytes(config_path_);
    had_log_ = FileExists(log_path_);
    if (had_log_) log_ = ReadFileBytes(log_path_);
    parent_existed_32_ = KeyExists(kParentKey, KEY_WOW64_32KEY);
    parent_existed_64_ = KeyExists(kParentKey, KEY_WOW64_64KEY);
    for (const wchar_t* k : {kAxKey, kPlKey, kPepKey, kStateKeyW}) {
      keys_.push_back(std::make_unique<SavedKey>(k, KEY_WOW64_32KEY));
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, k, KEY_WOW64_32KEY, 0);
    }
    keys_.push_back(std::make_unique<SavedKey>(kPlKey, KEY_WOW64_64KEY));
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPlKey, KEY_WOW64_64KEY, 0);
  }
  ~MachineStores() {
    keys_.clear();
    if (!parent_existed_32_) ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kParentKey, KEY_WOW64_32KEY, 0);
    if (!parent_existed_64_) ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kParentKey, KEY_WOW64_64KEY, 0);
    Restore(config_path_, had_config_, config_);
    Restore(log_path_, had_log_, log_);
    if (created_brivo_) ::RemoveDirectoryW(Widen(brivo_).c_str());
    if (created_tessal_) ::RemoveDirectoryW(Widen(tessal_).c_str());
  }
  MachineStores(const MachineStores&) = delete;
  MachineStores& operator=(const MachineStores&) = delete;

  const std::string& config_path() const { return config_path_; }
  const std::string& log_path() const { return log_path_; }

 private:
  static bool KeyExists(const wchar_t* key, REGSAM view) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &h) != ERROR_SUCCESS) {
      return false;
    }
    ::RegCloseKey(h);
    return true;
  }
  static void Restore(const std::string& path, bool had, const std::string& bytes) {
    if (had) {
      WriteFileBytes(path, bytes);
    } else {
      ::DeleteFileW(Widen(path).c_str());
    }
  }

  std::string config_path_, log_path_, brivo_, tessal_, config_, log_;
  bool created_tessal_ = false, created_brivo_ = false, had_config_ = false, had_log_ = false;
  bool parent_existed_32_ = false, parent_existed_64_ = false;
  std::vector<std::unique_ptr<SavedKey>> keys_;
};

class LiveCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = StandInState();
    if (state_.empty() || !fs::exists(state_ / "ready")) {
      std::fprintf(stderr,
                   "\n*** SKIPPED: no HTTPS stand-in server runs (BRIVO_STANDIN_STATE unset or not "
                   "ready). Run through scripts/test.sh, which starts it. ***\n");
      GTEST_SKIP() << "no HTTPS stand-in server runs: start it with scripts/standins.sh";
    }
    for (const char* name : {"release", "minimum"}) {
      if (!testing::PublishedTree(name)) {
        std::fprintf(stderr, "\n*** SKIPPED: %s ***\n", testing::kNoPublishedTree);
        state_.clear();
        GTEST_SKIP() << testing::kNoPublishedTree;
      }
    }
    stores_.emplace();
    ASSERT_FALSE(stores_->config_path().empty());
    ASSERT_FALSE(stores_->log_path().empty());
    CleanServed();
    wchar_t old[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, old);
    old_dir_ = old;
    // The installer file is written into the current directory.
    ::SetCurrentDirectoryW(Widen(scratch_.path()).c_str());
    result_ = scratch_.File("stub-result.txt");
    ::SetEnvironmentVariableW(L"BRIVO_STUB_RESULT", Widen(result_).c_str());
  }
  void TearDown() override {
    if (state_.empty()) return;
    ::SetEnvironmentVariableW(L"BRIVO_STUB_RESULT", nullptr);
    if (!old_dir_.empty()) ::SetCurrentDirectoryW(old_dir_.c_str());
    CleanServed();
    stores_.reset();
  }
  void CleanServed() {
    std::error_code ec;
    fs::remove_all(state_ / "files" / "pub" / "brivoplayer" / "update", ec);
  }
  // A file of the stand-in's update tree, by its path under the update root.
  void Serve(const std::string& under_sau, const std::string& bytes) {
    const fs::path file = state_ / "files" / fs::path(kSau + "/" + under_sau).make_preferred();
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(WriteFileBytes(Narrow(file.wstring()), bytes));
  }
  // Every file of a publish-built tree, served by its path.
  static void ServeTree(const std::string& name) {
    const auto tree = testing::PublishedTree(name);
    ASSERT_TRUE(tree) << name;
    const auto standin = brivo::testing::StandInServer::Find();
    ASSERT_TRUE(standin);
    ASSERT_TRUE(standin->PutTree(*tree)) << name;
  }

  // The service's start (settings from tvs.cfg, machine facts) and its check, as one fresh
  // service process would run them; returns the seconds the check took.
  double RunServiceCheck(std::optional<int> os_class) {
    ProcessSettings() = UpdateSettings{};
    ProcessLog().SetVerbose(false);
    log_start_ = FileExists(stores_->log_path()) ? ReadFileBytes(stores_->log_path()).size() : 0;
    EXPECT_TRUE(LoadProcessSettings());
    ReadProcessMachineFacts();
    // The prefix's Windows version gives one OS class; the cases need both.
    if (os_class) ProcessSettings().os_class = *os_class;
    const auto start = std::chrono::steady_clock::now();
    RunProcessUpdateCheck(TestTrustAnchor());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // What the run appended to the install log, read back with the log reader.
  std::vector<std::string> NewLogEntries() {
    const std::string bytes = ReadFileBytes(stores_->log_path());
    EXPECT_GE(bytes.size(), log_start_);
    const ParsedLog parsed = ParseInstallLog(std::string_view(bytes).substr(
        std::min(log_start_, bytes.size())));
    for (const auto& p : parsed.problems) ADD_FAILURE() << "install log: " << p.message;
    std::vector<std::string> out;
    for (const auto& r : parsed.records) {
      // Built by append: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
      std::string entry = "[";
      entry.append(LevelWord(r.level)).append("] ").append(r.text);
      out.push_back(std::move(entry));
    }
    return out;
  }
  static std::optional<std::uint64_t> LastCheckValue() {
    return WinRegistry().ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck);
  }
  static std::optional<std::uint32_t> Dword(std::string_view name) {
    return WinRegistry().ReadDword(RegistryView::k32, kUpdateStateKey, name);
  }
  std::map<std::string, std::string> WaitForStub() {
    std::map<std::string, std::string> out;
    for (int i = 0; i < 600; ++i) {  // bounded: 30 s
      const std::string text = FileExists(result_) ? ReadFileBytes(result_) : "";
      if (text.find("sha256=") != std::string::npos && text.back() == '\n') {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
          const auto eq = line.find('=');
          if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
      }
      ::Sleep(50);
    }
    return out;
  }
  std::string Installer() const { return scratch_.File("BrivoPlayerInstaller.exe"); }
  // The stub installer ran from the verified file it was written to, with `args`.
  void ExpectInstallerRan(const std::string& args) {
    const auto stub = WaitForStub();
    ASSERT_FALSE(stub.empty()) << "the stub installer did not run";
    EXPECT_EQ(Lower(stub.at("command_line")), Lower("\"" + Installer() + "\" " + args));
    EXPECT_EQ(Lower(stub.at("module")), Lower(Installer()));
    // The installer that publish signed into the tree.
    std::string digest;
    DigestFailure failure;
    ASSERT_TRUE(HashFile(Narrow(testing::PublishedDescriptionFile("installer.exe").wstring()),
                         false, digest, failure));
    EXPECT_EQ(stub.at("sha256"), digest);
    WaitForInstallerExit();
  }
  // The stub writes its result just before it exits; until it has, its file is in use and a
  // following check could not write the next installer over it.
  static void WaitForInstallerExit() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      if (::lstrcmpiW(entry.szExeFile, L"BrivoPlayerInstaller.exe") != 0) continue;
      HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
      if (process != nullptr) {
        EXPECT_EQ(::WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        ::CloseHandle(process);
      }
    }
    ::CloseHandle(snapshot);
  }
  // A hostile server: every package path answers with a signed test package (verify tests'
  // fixture) instead of the tree's.
  void ServePackages(const std::string& pki_file) {
    const std::string package = ReadFileBytes(TestPkiFile(pki_file));
    for (const std::string& path : {kAxPackage, kPlPackage, kPlPatch}) {
      Serve(path.substr(kSau.size() + 2), package);
    }
  }

  fs::path state_;
  std::optional<MachineStores> stores_;
  ScratchFolder scratch_;
  std::wstring old_dir_;
  std::string result_;
  std::size_t log_start_ = 0;
};

class LiveOutcome : public LiveCheck, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveOutcome, StoresAfterTheCheck) {
  const LiveCase& c = GetParam();
  // The stores before the check.
  ASSERT_TRUE(WriteFileBytes(stores_->config_path(), c.config));
  for (const auto& [key, version] : {std::pair{kAxKey, c.activex}, std::pair{kPlKey, c.plugin},
                                     std::pair{kPepKey, c.pepper}}) {
    if (!version.empty()) {
      ASSERT_TRUE(SeedString(key, KEY_WOW64_32KEY, L"Version", version));
    }
  }
  WinRegistry registry;
  std::optional<std::uint64_t> last;
  if (c.last == LastCheck::kLongPast) last = kLongAgo;
  if (c.last == LastCheck::kAnHourAgo) last = FileTimeNow() - 36'000'000'000ULL;
  if (last) {
    ASSERT_TRUE(registry.WriteQword(kUpdateStateKey, kLastUpdateCheck, *last));
  }
  if (c.frequency) {
    ASSERT_TRUE(registry.WriteDword(kUpdateStateKey, kCheckFrequency, *c.frequency));
  }
  if (c.attempts) {
    ASSERT_TRUE(registry.WriteDword(kUpdateStateKey, kUpdateAttempts, *c.attempts));
  }

  // The player files a patch must fit: the 32-bit one by the 32-bit view's "PlayerPath", the
  // 64-bit one by the 64-bit view's (read on 64-bit Windows, which both builds see here). They
  // are copies of the files the release's patch entry was made from.
  if (c.patch_files) {
    const std::string p32 = scratch_.File("player32.dll"), p64 = scratch_.File("player64.dll");
    ASSERT_TRUE(WriteFileBytes(
        p32, ReadFileBytes(Narrow(testing::PublishedDescriptionFile("player32.bin").wstring()))));
    ASSERT_TRUE(WriteFileBytes(
        p64, ReadFileBytes(Narrow(testing::PublishedDescriptionFile("player64.bin").wstring()))));
    ASSERT_TRUE(SeedString(kPlKey, KEY_WOW64_32KEY, L"PlayerPath", Widen(p32)));
    ASSERT_TRUE(SeedString(kPlKey, KEY_WOW64_64KEY, L"PlayerPath", Widen(p64)));
  }

  // The server's side.
  ServeTree(c.tree);
  if (!c.serve_current_major) {
    ASSERT_TRUE(::DeleteFileW((state_ / "files" / fs::path(kCurrentMajor.substr(1)).make_preferred())
                                  .wstring()
                                  .c_str()));
  }
  if (c.other_root_packages) ServePackages("otherroot.p7");
  std::map<std::string, int> before;
  for (const auto& [path, n] : c.fetches) before[path] = Count(state_, path);

  const std::uint64_t t0 = FileTimeNow();
  RunServiceCheck(c.os_class);
  const std::uint64_t t1 = FileTimeNow();

  // The registry.
  if (c.last_after == Written::kNow) {
    const auto written = LastCheckValue();
    ASSERT_TRUE(written) << "no check time recorded";
    EXPECT_GE(*written, t0);
    EXPECT_LE(*written, t1);
  } else {
    EXPECT_EQ(LastCheckValue(), last);
  }
  EXPECT_EQ(Dword(kCheckFrequency), c.frequency_after ? c.frequency_after : c.frequency);
  EXPECT_EQ(Dword(kUpdateAttempts), c.attempts_after ? c.attempts_after : c.attempts);

  // tvs.cfg.
  EXPECT_EQ(ReadFileBytes(stores_->config_path()),
            c.config_after.empty() ? c.config : c.config_after);

  // The install log.
  const auto log = NewLogEntries();
  if (c.log_exactly) {
    ASSERT_EQ(log.size(), c.log_exactly->size()) << ::testing::PrintToString(log);
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_TRUE(HasEntry(std::vector<std::string>{log[i]}, (*c.log_exactly)[i])) << log[i];
    }
  } else {
    // The check's own entries open with 1608 and close with 1612; the settings' come first.
    const auto opening = std::find(log.begin(), log.end(), "[info] 1608");
    ASSERT_NE(opening, log.end()) << ::testing::PrintToString(log);
    EXPECT_EQ(log.back(), "[info] 1612");
    const std::vector<std::string> settings(log.begin(), opening);
    EXPECT_TRUE(HasEntry(settings, "[info] 1629 localhost") ||
                HasEntry(settings, "[info] 1629 127.0.0.3"))
        << ::testing::PrintToString(settings);
  }
  for (const auto& e : c.log_has) {
    EXPECT_TRUE(HasEntry(log, e)) << e << " missing from " << ::testing::PrintToString(log);
  }
  for (const auto& e : c.log_lacks) {
    EXPECT_FALSE(HasEntry(log, e)) << e << " written";
  }

  // The server's requests.
  for (const auto& [path, n] : c.fetches) {
    EXPECT_EQ(Count(state_, path) - before[path], n) << path;
  }

  // The installer.
  if (c.installer_args.empty()) {
    EXPECT_FALSE(FileExists(Installer()));
    EXPECT_FALSE(FileExists(result_));
    return;
  }
  ExpectInstallerRan(c.installer_args);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LiveOutcome, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return test.param.name; });

TEST_F(LiveCheck, NoOpCheckFetchesEachSharedDocumentOnce) {
  ASSERT_TRUE(WriteFileBytes(stores_->config_path(), kSilent));
  ASSERT_TRUE(SeedString(kPlKey, KEY_WOW64_32KEY, L"Version", kPublished));
  ASSERT_TRUE(SeedString(kPepKey, KEY_WOW64_32KEY, L"Version", kPublished));
  ServeTree("release");
  const int before = Count(state_, kPublishedVersionDoc);
  const int before_cm = Count(state_, kCurrentMajor);
  // A measured figure, not a limit: the first check of a process loads WinHTTP and TLS.
  std::printf("no-op update check: first %.3f s", RunServiceCheck(std::nullopt));
  EXPECT_EQ(Count(state_, kPublishedVersionDoc) - before, 1);
  EXPECT_EQ(Count(state_, kCurrentMajor) - before_cm, 1);
  EXPECT_EQ(Dword(kCheckFrequency), 2u);
  for (int i = 0; i < 3; ++i) {
    // Due again at once: the check time is put back to never.
    ASSERT_TRUE(WinRegistry().DeleteValue(kUpdateStateKey, kLastUpdateCheck));
    std::printf(", then %.3f s", RunServiceCheck(std::nullopt));
  }
  std::printf("\n");
  EXPECT_EQ(Count(state_, kPublishedVersionDoc) - before, 4);
  EXPECT_EQ(Count(state_, kCurrentMajor) - before_cm, 4);
  EXPECT_FALSE(Dword(kUpdateAttempts));
  const auto log = NewLogEntries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[info] 1612");
  EXPECT_FALSE(HasEntry(log, "[info] 1632"));
  EXPECT_FALSE(FileExists(Installer()));
}

// The check time stays unrecorded after an installer starts, so the next task run checks at
// once: it takes the next flavour, and the run after that confirms both and records the time.
// Between the runs the test does what the real installer would: it records the new version.
TEST_F(LiveCheck, AfterAnInstallerStartsTheNextCheckHandlesTheNextFlavour) {
  ASSERT_TRUE(WriteFileBytes(stores_->config_path(), kSilent));
  ASSERT_TRUE(SeedString(kAxKey, KEY_WOW64_32KEY, L"Version", kOlder));
  ASSERT_TRUE(SeedString(kPlKey, KEY_WOW64_32KEY, L"Version", kOlder));
  ServeTree("release");
  const int ax = Count(state_, kAxPackage), pl = Count(state_, kPlPackage);

  RunServiceCheck(2);
  ExpectInstallerRan("-install -iv 9");
  EXPECT_TRUE(HasEntry(NewLogEntries(), "[info] 1609"));
  EXPECT_EQ(Count(state_, kAxPackage) - ax, 1);
  EXPECT_EQ(Count(state_, kPlPackage) - pl, 0);
  EXPECT_FALSE(LastCheckValue());
  EXPECT_EQ(Dword(kUpdateAttempts), 1u);

  ASSERT_TRUE(SeedString(kAxKey, KEY_WOW64_32KEY, L"Version", kPublished));
  ASSERT_TRUE(::DeleteFileW(Widen(result_).c_str()));
  RunServiceCheck(2);
  ExpectInstallerRan("-install -iv 9");
  const auto second = NewLogEntries();
  EXPECT_TRUE(HasEntry(second, "[info] 1610"));
  EXPECT_FALSE(HasEntry(second, "[info] 1609"));
  EXPECT_EQ(Count(state_, kAxPackage) - ax, 1);
  EXPECT_EQ(Count(state_, kPlPackage) - pl, 1);
  EXPECT_FALSE(LastCheckValue());
  EXPECT_EQ(Dword(kUpdateAttempts), 2u);

  ASSERT_TRUE(SeedString(kPlKey, KEY_WOW64_32KEY, L"Version", kPublished));
  ASSERT_TRUE(::DeleteFileW(Widen(result_).c_str()));
  const std::uint64_t t0 = FileTimeNow();
  RunServiceCheck(2);
  EXPECT_FALSE(HasEntry(NewLogEntries(), "[info] 1632"));
  EXPECT_FALSE(FileExists(result_));
  const auto last = LastCheckValue();
  ASSERT_TRUE(last);
  EXPECT_GE(*last, t0);
  EXPECT_EQ(Dword(kCheckFrequency), 2u);
  EXPECT_EQ(Dword(kUpdateAttempts), 2u);  // never reset by a check
}

// The notify mode written to tvs.cfg is what the next service start reads: that check ends at
// the gate, due or not.
TEST_F(LiveCheck, AfterTheSwitchToNotifyEveryCheckEndsAtTheGate) {
  ASSERT_TRUE(WriteFileBytes(stores_->config_path(), kSilent));
  ASSERT_TRUE(SeedString(kPlKey, KEY_WOW64_32KEY, L"Version", kOlder));
  ASSERT_TRUE(WinRegistry().WriteDword(kUpdateStateKey, kUpdateAttempts, 7));
  ServeTree("release");
  RunServiceCheck(2);
  EXPECT_TRUE(HasEntry(NewLogEntries(), "[error] 1301"));

  ASSERT_TRUE(WinRegistry().DeleteValue(kUpdateStateKey, kLastUpdateCheck));  // due again
  const int current_major = Count(state_, kCurrentMajor);
  RunServiceCheck(2);
  EXPECT_EQ(NewLogEntries(),
            (std::vector<std::string>{"[info] 1629 localhost", "[info] 1614", "[info] 1616",
                                      "[info] 1608", "[info] 1612"}));
  EXPECT_EQ(Count(state_, kCurrentMajor), current_major);
  EXPECT_FALSE(LastCheckValue());
  EXPECT_EQ(Dword(kUpdateAttempts), 7u);
  EXPECT_FALSE(FileExists(result_));
}

}  // namespace
}  // namespace brivo::update::win
