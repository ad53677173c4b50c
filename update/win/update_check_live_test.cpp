// One update check for real under Wine: manifests and packages from the loopback update
// stand-in (tools/testservers) over WinHTTP and TLS, player flavours seeded in the prefix's
// registry, the package verified by crypt32 against the test root, the stub installer started.
// The document paths are the server's fixed ones, so these tests hold the stand-in's update
// tree for themselves (RESOURCE_LOCK standin_update) and run serially (the registry keys).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shared/win32/utf.h"
#include "shared/winhttp/winhttp_api.h"
#include "update/core/download.h"
#include "update/core/testing/fakes.h"
#include "update/core/update_check.h"
#include "update/core/utf16.h"
#include "update/win/file_digest_win.h"
#include "update/win/install_log_win.h"
#include "update/win/registry_win.h"
#include "update/win/test_pki.h"
#include "update/win/test_support.h"
#include "update/win/update_adapters_win.h"

namespace brivo::update::win {
namespace {

namespace fs = std::filesystem;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::ScratchFolder;
using testing::TestPkiFile;
using testing::WriteFileBytes;
using update::testing::FakeConfigStore;

constexpr wchar_t kAxKey[] = L"Software\\Tessaline\\BrivoPlayerActiveX";
constexpr wchar_t kPlKey[] = L"Software\\Tessaline\\BrivoPlayerPlugin";
constexpr wchar_t kPepKey[] = L"Software\\Tessaline\\BrivoPlayerPepper";
constexpr wchar_t kStateKey[] = L"SOFTWARE\\Tessaline\\BrivoPlayerSAU";
const std::string kSau = "pub/brivoplayer/update/current/sau";

bool SeedString(const wchar_t* key, const wchar_t* name, const std::wstring& s) {
  HKEY h = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        nullptr, &h, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                                   static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t))) ==
                  ERROR_SUCCESS;
  ::RegCloseKey(h);
  return ok;
}
void Remove(const wchar_t* key) { ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, 0); }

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

std::vector<std::string> ReadLog(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::vector<std::string> out;
  std::istringstream in(Utf16ToUtf8(units));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto bracket = line.find(" [");
    if (bracket != std::string::npos) out.push_back(line.substr(bracket + 1));
  }
  return out;
}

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
    Clean();
    wchar_t old[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, old);
    old_dir_ = old;
    ::SetCurrentDirectoryW(brivo::win::Widen(scratch_.path()).c_str());
    result_ = scratch_.File("stub-result.txt");
    ::SetEnvironmentVariableW(L"BRIVO_STUB_RESULT", brivo::win::Widen(result_).c_str());
    settings_.silent_update_enabled = true;
    settings_.server_domain = "localhost";
    settings_.os_class = 2;
    clock_.now = 133'000'000'000'000'000ULL;
    Serve("currentmajor.xml", "<version><Player major='32' majorBeta='33'/></version>");
  }
  void TearDown() override {
    if (state_.empty()) return;
    ::SetEnvironmentVariableW(L"BRIVO_STUB_RESULT", nullptr);
    if (!old_dir_.empty()) ::SetCurrentDirectoryW(old_dir_.c_str());
    Clean();
  }
  void Clean() {
    for (const wchar_t* k : {kAxKey, kPlKey, kPepKey, kStateKey}) Remove(k);
    std::error_code ec;
    fs::remove_all(state_ / "files" / "pub" / "brivoplayer" / "update", ec);
  }
  // A file of the stand-in's update tree, by its path under the update root.
  void Serve(const std::string& under_sau, const std::string& bytes) {
    const fs::path file = state_ / "files" / fs::path(kSau + "/" + under_sau).make_preferred();
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(WriteFileBytes(brivo::win::Narrow(file.wstring()), bytes));
  }
  static std::string El(const std::string& name, const std::string& a, const std::string& b,
                        const std::string& c, const std::string& d, const std::string& extra = "") {
    return "<" + name + " major='" + a + "' minor='" + b + "' buildMajor='" + c +
           "' buildMinor='" + d + "'" + extra + "/>";
  }
  void Versions(const std::string& dir, const std::string& elements, int frequency = 2) {
    Serve(dir + "/xml/version.xml", "<version>" + elements + "<SAUConfig checkFrequency='" +
                                        std::to_string(frequency) + "'/></version>");
  }
  double Run() {
    const auto start = std::chrono::steady_clock::now();
    AppendLogFile file(scratch_.File("install.log"));
    InstallLog log(clock_, file);
    log.SetVerbose(true);
    WinHttpsRequestFactory https(brivo::winhttp::RealWinHttpApi());
    HttpsDocumentFetcher fetcher(https, settings_.server_domain, log);
    WinRegistry registry;
    SystemFileHasher hasher;
    ManifestReader manifests(fetcher, registry, hasher, log, settings_.is_64bit_os);
    GuidApi guids;
    WinDownloadSystem files(guids);
    Crypt32PackageVerifier verifier(TestTrustAnchor());
    WinProcessLauncher launcher;
    PackageUpdater updater(DownloadDeps{https, settings_.server_domain, files, verifier, log},
                           launcher);
    UpdateState state(registry, clock_);
    RunUpdateCheck(UpdateCheckDeps{settings_, registry, state, config_, log, manifests, updater});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::vector<std::string> Log() { return ReadLog(scratch_.File("install.log")); }
  std::optional<std::uint64_t> LastCheck() {
    return WinRegistry().ReadQword(RegistryView::k32, kUpdateStateKey, kLastUpdateCheck);
  }
  std::optional<std::uint32_t> Dword(std::string_view name) {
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

  fs::path state_;
  ScratchFolder scratch_;
  std::wstring old_dir_;
  std::string result_;
  UpdateSettings settings_;
  update::testing::FakeClock clock_;
  FakeConfigStore config_;
};

static std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(LiveCheck, NoOpCheckFetchesEachSharedDocumentOnce) {
  ASSERT_TRUE(SeedString(kPlKey, L"Version", L"31.0.0.5"));
  ASSERT_TRUE(SeedString(kPepKey, L"Version", L"31.0.0.5"));
  Versions("31", El("Plugin", "31", "0", "0", "5") + El("Pepper", "31", "0", "0", "5"), 3);
  const std::string doc = "/" + kSau + "/31/xml/version.xml";
  const std::string cm = "/" + kSau + "/currentmajor.xml";
  const int before = Count(state_, doc);
  const int before_cm = Count(state_, cm);
  const double seconds = Run();
  EXPECT_EQ(Count(state_, doc) - before, 1);
  EXPECT_EQ(Count(state_, cm) - before_cm, 1);
  // A measured figure, not a limit: the first check of a process loads WinHTTP and TLS.
  std::printf("no-op update check: first %.3f s", seconds);
  for (int i = 0; i < 3; ++i) {
    clock_.now += 4 * kFileTimeDay;
    std::printf(", then %.3f s", Run());
  }
  std::printf("\n");
  EXPECT_EQ(Count(state_, doc) - before, 4);
  EXPECT_EQ(LastCheck(), clock_.now);
  EXPECT_EQ(Dword(kCheckFrequency), 3u);
  EXPECT_FALSE(Dword(kUpdateAttempts));
  const auto log = Log();
  EXPECT_EQ(log.front(), "[info] 1608");
  EXPECT_EQ(log.back(), "[info] 1612");
  EXPECT_THAT(log, ::testing::Contains("[info] 1630 " + doc));
  EXPECT_FALSE(FileExists(Installer()));
}

TEST_F(LiveCheck, OutdatedPluginGetsTheFullPackageAndTheStubRunsFromTheVerifiedFile) {
  settings_.os_class = 3;  // an outdated ActiveX control is left alone
  ASSERT_TRUE(SeedString(kAxKey, L"Version", L"31.0.0.5"));
  ASSERT_TRUE(SeedString(kPlKey, L"Version", L"31.0.0.5"));
  Versions("31", El("ActiveX", "31", "0", "0", "9") + El("Plugin", "31", "0", "0", "9"));
  Serve("31/install/install_all_win_pl_sgn.z", ReadFileBytes(TestPkiFile("good.p7")));
  clock_.now += 0;
  Run();
  const auto stub = WaitForStub();
  ASSERT_FALSE(stub.empty()) << "the stub installer did not run";
  EXPECT_EQ(Lower(stub.at("command_line")), Lower("\"" + Installer() + "\" -install -iv 9"));
  EXPECT_EQ(Lower(stub.at("module")), Lower(Installer()));
  std::string digest;
  DigestFailure failure;
  ASSERT_TRUE(HashFile(TestPkiFile("content.bin"), false, digest, failure));
  EXPECT_EQ(stub.at("sha256"), digest);
  const auto log = Log();
  EXPECT_THAT(log, ::testing::Contains("[info] 1601"));
  EXPECT_THAT(log, ::testing::Contains("[info] 1602"));
  EXPECT_THAT(log, ::testing::Contains("[info] 1610"));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("[info] 1600")));
  // Installer started: attempt counted, check time left for the next check.
  EXPECT_EQ(Dword(kUpdateAttempts), 1u);
  EXPECT_FALSE(LastCheck());
}

TEST_F(LiveCheck, MatchingPatchHashesStartThePatchMode) {
  const std::string player = scratch_.File("player32.dll");
  ASSERT_TRUE(WriteFileBytes(player, "installed player build 31.0.0.5"));
  std::string digest;
  DigestFailure failure;
  ASSERT_TRUE(HashFile(player, false, digest, failure));
  ASSERT_TRUE(SeedString(kPlKey, L"Version", L"31.0.0.5"));
  ASSERT_TRUE(SeedString(kPlKey, L"PlayerPath", brivo::win::Widen(player)));
  Versions("31", El("Plugin", "31", "0", "0", "9"));
  Serve("31/xml/patch.xml", "<patch><Plugin hash32='" + std::string(64, '0') + "' hash64='x' "
                            "path='no'/></patch><patch><Plugin hash32='" + digest +
                            "' hash64='x' path='p31'/></patch>");
  Serve("31/install/patch/p31/patch_all_win_pl_sgn.z", ReadFileBytes(TestPkiFile("good.p7")));
  Run();
  const auto stub = WaitForStub();
  ASSERT_FALSE(stub.empty()) << "the stub installer did not run";
  EXPECT_EQ(Lower(stub.at("command_line")), Lower("\"" + Installer() + "\" -install -iv 11"));
  EXPECT_THAT(Log(), ::testing::Contains("[info] 1637"));
}

TEST_F(LiveCheck, RefusedPackageIsNotStartedAndTheCheckIsRecorded) {
  ASSERT_TRUE(SeedString(kPlKey, L"Version", L"31.0.0.5"));
  Versions("31", El("Plugin", "31", "0", "0", "9"));
  Serve("31/install/install_all_win_pl_sgn.z", ReadFileBytes(TestPkiFile("otherroot.p7")));
  Run();
  const auto log = Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& e) { return e.starts_with("[error] 1217 "); }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& e) { return e.starts_with("[error] 1300 "); }));
  EXPECT_FALSE(FileExists(Installer()));
  EXPECT_FALSE(FileExists(result_));
  EXPECT_EQ(Dword(kUpdateAttempts), 1u);
  EXPECT_EQ(LastCheck(), clock_.now);
  EXPECT_EQ(Dword(kCheckFrequency), 2u);
}

TEST_F(LiveCheck, UnreachableServerIs1432WithTheCheckRecorded) {
  settings_.server_domain = "127.0.0.3";  // nothing listens there
  ASSERT_TRUE(SeedString(kPlKey, L"Version", L"31.0.0.5"));
  Run();
  const auto log = Log();
  EXPECT_THAT(log, ::testing::Contains("[info] 1432"));
  EXPECT_THAT(log, ::testing::Contains("[warning] 1475"));
  EXPECT_EQ(LastCheck(), clock_.now);
  EXPECT_EQ(Dword(kCheckFrequency), 1u);
}

TEST_F(LiveCheck, SeventhAttemptSwitchesToNotifyWithNothingToUpdate) {
  ASSERT_TRUE(SeedString(kPlKey, L"Version", L"31.0.0.5"));
  Versions("31", El("Plugin", "31", "0", "0", "5"));
  WinRegistry().WriteDword(kUpdateStateKey, kUpdateAttempts, 7);
  config_.entries = {{"SilentAutoUpdateEnable", "1"}, {"AutoUpdateDisable", "0"}};
  Run();
  EXPECT_THAT(Log(), ::testing::Contains("[error] 1301"));
  EXPECT_EQ(config_.Read("SilentAutoUpdateEnable"), "0");
  EXPECT_EQ(config_.Read("AutoUpdateDisable"), "0");
  EXPECT_EQ(LastCheck(), clock_.now);
  EXPECT_EQ(Dword(kUpdateAttempts), 7u);
}

TEST_F(LiveCheck, BelowTheMinimumVersionIs1633AndNothingIsDownloaded) {
  ASSERT_TRUE(SeedString(kPlKey, L"Version", L"31.0.0.5"));
  Versions("31", El("Plugin", "31", "0", "0", "9", " minVer='31.0.0.6'"));
  const std::string pkg = "/" + kSau + "/31/install/install_all_win_pl_sgn.z";
  const int before = Count(state_, pkg);
  Run();
  EXPECT_THAT(Log(), ::testing::Contains("[info] 1633"));
  EXPECT_EQ(Count(state_, pkg), before);
  EXPECT_EQ(LastCheck(), clock_.now);
}

}  // namespace
}  // namespace brivo::update::win
