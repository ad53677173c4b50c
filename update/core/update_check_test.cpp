#include "update/core/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "update/core/download.h"
#include "update/core/event_codes.h"
#include "update/core/install_log_reader.h"
#include "update/core/testing/fake_download.h"
#include "update/core/testing/fake_fetcher.h"
#include "update/core/testing/fake_https.h"
#include "update/core/testing/fake_https_server.h"
#include "update/core/testing/fakes.h"
#include "update/core/testing/player_keys.h"

namespace brivo::update {
namespace {

using testing::FakeConfigStore;
using testing::FakeDocumentFetcher;
using testing::FakeHasher;
using testing::FakeRegistry;
using testing::RecordingLog;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using testing::kAx;
using testing::kPl;
const std::string kPep = "Software\\Tessaline\\BrivoPlayerPepper";
const std::string kState(kUpdateStateKey);
const std::string kDir = "/pub/brivoplayer/update/current/sau/31";
constexpr FileTime kNow = 133'000'000'000'000'000ULL;

class FakeUpdater : public FlavourUpdater {
 public:
  UpdateResult result{true, 0};
  std::vector<std::int32_t> updated;
  std::vector<bool> patch;
  UpdateResult UpdateFlavour(const PlayerFlavour& f) override {
    updated.push_back(f.id);
    patch.push_back(f.patch_applicable);
    return result;
  }
};

struct Check : ::testing::Test {
  Check() {
    rec.log.SetVerbose(true);
    rec.clock.now = kNow;
    settings.silent_update_enabled = true;
    settings.os_class = 2;
    fetcher.documents[std::string(kCurrentMajorPath)] =
        "<version><Player major='32' majorBeta='33'/></version>";
    config.entries = {{"SilentAutoUpdateEnable", "1"}, {"AutoUpdateDisable", "0"}};
  }
  void Install(const std::string& key, const std::string& version) {
    registry.SetString(RegistryView::k32, key, "Version", version);
  }
  void Available(const std::string& flavour_xml, int frequency = 2) {
    fetcher.documents[kDir + "/xml/version.xml"] =
        "<version>" + flavour_xml + "<SAUConfig checkFrequency='" + std::to_string(frequency) +
        "'/></version>";
  }
  static std::string El(const std::string& name, const std::string& v, const std::string& min = "") {
    std::string parts[4];
    std::size_t i = 0;
    for (char c : v) {
      if (c == '.') ++i;
      else parts[i] += c;
    }
    std::string s = "<" + name + " major='" + parts[0] + "' minor='" + parts[1] +
                    "' buildMajor='" + parts[2] + "' buildMinor='" + parts[3] + "'";
    if (!min.empty()) s += " minVer='" + min + "'";
    return s + "/>";
  }
  void Run() {
    UpdateState state(registry, rec.clock);
    ManifestReader manifests(fetcher, registry, hasher, rec.log, settings.is_64bit_os, stop);
    RunUpdateCheck(
        UpdateCheckDeps{settings, registry, state, config, rec.log, manifests, updater, stop});
  }
  std::optional<std::uint64_t> LastCheck() const {
    return registry.ReadQword(RegistryView::k32, kState, kLastUpdateCheck);
  }
  std::optional<std::uint32_t> Frequency() const {
    return registry.ReadDword(RegistryView::k32, kState, kCheckFrequency);
  }
  std::optional<std::uint32_t> Attempts() const {
    return registry.ReadDword(RegistryView::k32, kState, kUpdateAttempts);
  }
  std::string Mode() {
    return config.Read("SilentAutoUpdateEnable") + config.Read("AutoUpdateDisable");
  }
  bool Logged(const std::string& entry) const {
    const auto e = rec.Entries();
    return std::find(e.begin(), e.end(), entry) != e.end();
  }

  RecordingLog rec;
  UpdateSettings settings;
  FakeRegistry registry;
  FakeDocumentFetcher fetcher;
  FakeHasher hasher;
  FakeConfigStore config;
  FakeUpdater updater;
  testing::FakeStopSignal stop;
};

// ---- the outcome table ----

TEST_F(Check, GateClosedChangesNothing) {
  struct Case {
    bool disabled, silent;
  };
  for (const Case c : {Case{true, true}, Case{false, false}, Case{true, false}}) {
    settings.auto_update_disabled = c.disabled;
    settings.silent_update_enabled = c.silent;
    rec.file.appends.clear();
    Run();
    EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1608", "[info] 1612"));
    EXPECT_TRUE(registry.calls.empty());
    EXPECT_TRUE(fetcher.requests.empty());
    EXPECT_EQ(config.saves, 0);
  }
}

TEST_F(Check, NotDueChangesNothing) {
  registry.SetQword(RegistryView::k32, kState, std::string(kLastUpdateCheck), kNow - kFileTimeDay);
  registry.SetDword(RegistryView::k32, kState, std::string(kCheckFrequency), 1);  // exactly due
  Run();
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1608", "[info] 1612"));
  EXPECT_TRUE(registry.calls.empty());
  EXPECT_TRUE(fetcher.requests.empty());
}

TEST_F(Check, ServerUnreachableRecordsTheTimeAndFrequencyOne) {
  fetcher.documents.clear();
  registry.SetDword(RegistryView::k32, kState, std::string(kCheckFrequency), 3);
  registry.SetQword(RegistryView::k32, kState, std::string(kLastUpdateCheck), 5);
  Run();
  EXPECT_THAT(rec.Entries(),
              ElementsAre("[info] 1608", "[warning] 1475", "[info] 1432", "[info] 1612"));
  EXPECT_EQ(LastCheck(), kNow);
  EXPECT_EQ(Frequency(), 1u);
  EXPECT_FALSE(Attempts());
  EXPECT_EQ(Mode(), "10");
}

TEST_F(Check, MalformedLoudVersionEndsWith1432) {
  fetcher.documents[std::string(kCurrentMajorPath)] =
      "<version><Player major='32' majorBeta='33' loudVer='32.0.0'/></version>";
  Run();
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1608", "[warning] 1478", "[warning] 1476",
                                         "[info] 1432", "[info] 1612"));
  EXPECT_EQ(Frequency(), 1u);
}

TEST_F(Check, AttemptLimitSwitchesToNotifyEvenWithNothingToUpdate) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.5"));  // current
  registry.SetDword(RegistryView::k32, kState, std::string(kUpdateAttempts), 7);
  Run();
  EXPECT_TRUE(Logged("[error] 1301"));
  EXPECT_EQ(Mode(), "00");
  EXPECT_EQ(LastCheck(), kNow);
  EXPECT_EQ(Frequency(), 2u);
  EXPECT_EQ(Attempts(), 7u);
  EXPECT_TRUE(updater.updated.empty());
}

TEST_F(Check, AttemptLimitAlsoStopsAnUpdate) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.6"));
  registry.SetDword(RegistryView::k32, kState, std::string(kUpdateAttempts), 9);
  Run();
  EXPECT_TRUE(Logged("[error] 1301"));
  EXPECT_TRUE(updater.updated.empty());
  EXPECT_EQ(Attempts(), 9u);
}

TEST_F(Check, NothingToUpdateRecordsTimeAndManifestFrequency) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.5"), 7);
  Run();
  // Same version: no update and neither 1632 nor 1633.
  EXPECT_FALSE(Logged("[info] 1632"));
  EXPECT_FALSE(Logged("[info] 1633"));
  EXPECT_EQ(LastCheck(), kNow);
  EXPECT_EQ(Frequency(), 3u);  // clamped
  EXPECT_FALSE(Attempts());
  EXPECT_EQ(Mode(), "10");
  EXPECT_TRUE(updater.updated.empty());
}

TEST_F(Check, FailedUpdateCountsTheAttemptAndRecordsTheTime) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.6"));
  updater.result = {false, 12029};
  Run();
  EXPECT_THAT(updater.updated, ElementsAre(kPlugin));
  EXPECT_TRUE(Logged("[error] 1300 12029"));
  EXPECT_EQ(LastCheck(), kNow);
  EXPECT_EQ(Frequency(), 2u);
  EXPECT_EQ(Attempts(), 1u);  // absent counts as below the limit; the first attempt stores 1
  EXPECT_EQ(rec.Entries().back(), "[info] 1612");
}

TEST_F(Check, StartedInstallerLeavesTheCheckTimeSoTheNextCheckIsDue) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.6"));
  registry.SetDword(RegistryView::k32, kState, std::string(kUpdateAttempts), 6);
  registry.SetQword(RegistryView::k32, kState, std::string(kLastUpdateCheck), 5);
  Run();
  EXPECT_TRUE(Logged("[info] 1610"));
  EXPECT_EQ(LastCheck(), 5u);
  EXPECT_FALSE(Frequency());
  EXPECT_EQ(Attempts(), 7u);
  EXPECT_EQ(Mode(), "10");
  // The next due check switches to notify mode.
  rec.clock.now += 2 * kFileTimeDay;
  Run();
  EXPECT_TRUE(Logged("[error] 1301"));
  EXPECT_EQ(Mode(), "00");
}

TEST_F(Check, AttemptLimitWithTheModeNotSavedLogsTheSaveFailureNot1301) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.6"));
  registry.SetDword(RegistryView::k32, kState, std::string(kUpdateAttempts), 7);
  config.fail_save = true;
  Run();
  EXPECT_FALSE(Logged("[error] 1301"));
  EXPECT_TRUE(Logged("[error] 1305"));
  EXPECT_TRUE(updater.updated.empty());
  EXPECT_EQ(LastCheck(), kNow);
}

// ---- a stop during the check ----

TEST_F(Check, AStopAtAnyStepBoundaryEndsTheCheckThereWithoutAnInstallerOrState) {
  // Plugin needs an update, with a patch document: the boundaries are before the current-major
  // request, before the version request, after the version pass, before the patch request,
  // after the patch pass and before the update.
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.6"));
  fetcher.documents[kDir + "/xml/patch.xml"] = "<patch/>";
  Run();
  ASSERT_THAT(updater.updated, ElementsAre(kPlugin));
  const int boundaries = stop.polls;
  EXPECT_EQ(boundaries, 6);
  for (int raise_at = 1; raise_at <= boundaries; ++raise_at) {
    SCOPED_TRACE(raise_at);
    registry = FakeRegistry();
    Install(kPl, "31.0.0.5");
    rec.file.appends.clear();
    updater.updated.clear();
    fetcher.requests.clear();
    stop = testing::FakeStopSignal();
    stop.raise_at_poll = raise_at;
    Run();
    EXPECT_TRUE(updater.updated.empty());
    EXPECT_FALSE(LastCheck());
    EXPECT_FALSE(Frequency());
    EXPECT_FALSE(Attempts());
    const auto e = rec.Entries();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[e.size() - 2], "[info] 1623");
    EXPECT_EQ(e.back(), "[info] 1612");
    int requests = 0;
    for (const auto& [path, n] : fetcher.requests) requests += n;
    EXPECT_EQ(requests, raise_at == 1 ? 0 : raise_at <= 2 ? 1 : raise_at <= 4 ? 2 : 3);
  }
}

// A stop inside the update (during the download, say) is the service going away: logged as a
// stop, and the attempt it interrupted is not counted, whatever the count was.
TEST_F(Check, AStopInsideTheUpdateEndsTheCheckWithoutTheFailureEntryOrAnAttempt) {
  const struct {
    std::optional<std::uint32_t> before;
    std::uint32_t after;
  } rows[] = {{std::nullopt, 0}, {0, 0}, {3, 3}, {6, 6}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.after);
    registry = FakeRegistry();
    rec.file.appends.clear();
    updater.updated.clear();
    Install(kPl, "31.0.0.5");
    Available(El("Plugin", "31.0.0.6"));
    if (row.before) {
      registry.SetDword(RegistryView::k32, kState, std::string(kUpdateAttempts), *row.before);
    }
    updater.result = {false, 0, true};
    Run();
    EXPECT_THAT(updater.updated, ElementsAre(kPlugin));
    EXPECT_FALSE(Logged("[error] 1300 0"));
    EXPECT_EQ(rec.Entries().end()[-2], "[info] 1623");
    EXPECT_FALSE(LastCheck());
    EXPECT_EQ(Attempts(), row.after);
  }
}

// The download itself, through the fakes: a package over its size bound is a failed attempt
// like any refused package (counted, the check time recorded, nothing left in the temporary
// folder); a stop that ends the package's request in flight is a stop (not counted, nothing
// recorded, no failure entry).
TEST_F(Check, AnOversizedPackageCountsAsAnAttemptAndAStoppedDownloadDoesNot) {
  struct StopOnceTheBodyIsRead : StopSignal {
    const testing::HttpsScript* script = nullptr;
    bool StopRequested() const override {
      return std::count(script->calls.begin(), script->calls.end(), "read") > 0;
    }
  };
  struct Row {
    const char* name;
    bool stop_in_body;
    std::optional<std::uint32_t> attempts;
    bool check_recorded;
    std::vector<std::string> tail;
  };
  const Row rows[] = {
      {"endless package", false, 1, true, {"[error] 1307 223", "[error] 1300 223", "[info] 1612"}},
      {"stop in the body", true, 0, false, {"[info] 1601", "[info] 1623", "[info] 1612"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    registry = FakeRegistry();
    rec.file.appends.clear();
    Install(kPl, "31.0.0.5");
    Available(El("Plugin", "31.0.0.6"));
    testing::FakeHttpsFactory https;
    if (row.stop_in_body) {
      https.script.chunks = {"SIGNED:", "MZ"};
      https.script.fail_read_at = 1;  // the stop closed the request
    } else {
      https.script.chunks = {"SIGNED:"};
      https.script.endless_chunk = 4096;
    }
    testing::FakeFiles files;
    testing::FakeVerifier verifier;
    testing::FakeLauncher launcher;
    StopOnceTheBodyIsRead body_stop;
    body_stop.script = &https.script;
    const StopSignal& check_stop = row.stop_in_body ? static_cast<const StopSignal&>(body_stop)
                                                    : static_cast<const StopSignal&>(stop);
    DownloadDeps deps{https, "updates.test", files, verifier, rec.log, check_stop};
    deps.package_size_limit = 1 << 20;
    PackageUpdater package_updater(deps, launcher);
    UpdateState state(registry, rec.clock);
    ManifestReader manifests(fetcher, registry, hasher, rec.log, settings.is_64bit_os, check_stop);
    RunUpdateCheck(UpdateCheckDeps{settings, registry, state, config, rec.log, manifests,
                                   package_updater, check_stop});
    EXPECT_EQ(Attempts(), row.attempts);
    EXPECT_EQ(LastCheck().has_value(), row.check_recorded);
    const auto e = rec.Entries();
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(e.end() - 3, e.end()), row.tail);
    EXPECT_LE(https.script.endless_served, std::uint64_t{1} << 20);
    EXPECT_EQ(files.removed.size(), 1u);  // the temporary folder, made and removed
    EXPECT_TRUE(files.files.empty());
    EXPECT_TRUE(launcher.launched.empty());
  }
}

// The service ends a request in flight on a stop: the request fails as any failed request
// does, and the stop is seen once the check would record its time. Nothing is recorded then.
TEST_F(Check, ARequestAStopCutShortLeavesNoState) {
  struct Row {
    const char* name;
    bool update_fails;  // else: the current-major request fails
    std::vector<std::string> tail;
  };
  const Row rows[] = {
      {"download", true, {"[error] 1300 12017", "[info] 1623", "[info] 1612"}},
      {"manifest", false, {"[info] 1432", "[info] 1623", "[info] 1612"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    registry = FakeRegistry();
    rec.file.appends.clear();
    Install(kPl, "31.0.0.5");
    Available(El("Plugin", "31.0.0.6"));
    if (row.update_fails) {
      // The six polls up to the update read clear (as in the test above); the one after it
      // sees the stop.
      updater.result = {false, 12017};
      stop = testing::FakeStopSignal();
      stop.raise_at_poll = 7;
    } else {
      fetcher.documents.erase(std::string(kCurrentMajorPath));
      stop = testing::FakeStopSignal();
      stop.raise_at_poll = 2;
    }
    Run();
    EXPECT_FALSE(LastCheck());
    EXPECT_FALSE(Frequency());
    const auto e = rec.Entries();
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(e.end() - 3, e.end()), row.tail);
  }
}

// ---- which flavour, and the update rule ----

TEST_F(Check, OnlyTheFirstFlavourIsUpdatedAndOsClass3SkipsActiveX) {
  Install(kAx, "31.0.0.5");
  Install(kPl, "31.0.0.5");
  Available(El("ActiveX", "31.0.0.6") + El("Plugin", "31.0.0.6"));
  Run();
  EXPECT_THAT(updater.updated, ElementsAre(kActiveX));
  EXPECT_TRUE(Logged("[info] 1609"));

  updater.updated.clear();
  settings.os_class = 3;
  Run();
  EXPECT_THAT(updater.updated, ElementsAre(kPlugin));
}

TEST_F(Check, InstalledBelowTheMinimumVersionIsNotUpdated) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.9", "31.0.0.6"));
  Run();
  EXPECT_TRUE(Logged("[info] 1633"));
  EXPECT_FALSE(Logged("[info] 1632"));
  EXPECT_TRUE(updater.updated.empty());
  EXPECT_EQ(LastCheck(), kNow);
}

TEST_F(Check, MatchingPatchIsHandedToTheUpdaterAndNoPatchMeansFull) {
  const std::string h32(64, 'a');
  Install(kPl, "31.0.0.5");
  registry.SetString(RegistryView::k32, kPl, "PlayerPath", "C:\\p\\pl.dll");
  hasher.digests["C:\\p\\pl.dll"] = h32;
  Available(El("Plugin", "31.0.0.6"));
  Run();
  EXPECT_THAT(updater.patch, ElementsAre(false));  // no patch document
  EXPECT_EQ(fetcher.requests[kDir + "/xml/patch.xml"], 1);

  fetcher.documents[kDir + "/xml/patch.xml"] =
      "<patch><Plugin hash32='" + h32 + "' hash64='" + std::string(64, 'b') + "' path='p'/></patch>";
  Run();
  EXPECT_THAT(updater.patch, ElementsAre(false, true));
}

TEST_F(Check, PatchDocumentsAreNotFetchedWhenNothingNeedsAnUpdate) {
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.5"));
  Run();
  EXPECT_EQ(fetcher.requests.count(kDir + "/xml/patch.xml"), 0u);
}

TEST(NeedsUpdate, Table) {
  struct Case {
    const char* name;
    std::int32_t id;
    int os_class;
    const char* installed;  // null: not installed
    PlayerVersion available, minimum;
    bool expected;
    const char* entry;  // null: none
  };
  const Case cases[] = {
      {"newer", kPlugin, 2, "31.0.0.5", {31, 0, 0, 6, ""}, {}, true, "[info] 1632"},
      {"same", kPlugin, 2, "31.0.0.5", {31, 0, 0, 5, ""}, {}, false, nullptr},
      {"older", kPlugin, 2, "31.0.0.5", {31, 0, 0, 4, ""}, {}, false, nullptr},
      {"not installed", kPlugin, 2, nullptr, {31, 0, 0, 6, ""}, {}, false, nullptr},
      {"debugger five parts", kPlugin, 2, "1.2.3.4.5", {31, 0, 0, 6, ""}, {}, false, nullptr},
      {"below minimum", kPlugin, 2, "31.0.0.5", {32, 0, 0, 1, ""}, {31, 0, 0, 6, ""}, false,
       "[info] 1633"},
      {"at minimum", kPlugin, 2, "31.0.0.6", {32, 0, 0, 1, ""}, {31, 0, 0, 6, ""}, true,
       "[info] 1632"},
      {"ActiveX on NT 6.2", kActiveX, 3, "31.0.0.5", {32, 0, 0, 1, ""}, {}, false, nullptr},
      {"ActiveX on NT 6.1", kActiveX, 2, "31.0.0.5", {32, 0, 0, 1, ""}, {}, true, "[info] 1632"},
      {"Pepper on NT 6.2", kPepper, 3, "31.0.0.5", {32, 0, 0, 1, ""}, {}, true, "[info] 1632"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLog rec;
    rec.log.SetVerbose(true);
    FakeRegistry registry;
    if (c.installed) {
      registry.SetString(RegistryView::k32, std::string(FindFlavour(c.id)->registry_key),
                         "Version", c.installed);
    }
    UpdateSettings settings;
    settings.os_class = c.os_class;
    PlayerFlavour f;
    f.id = c.id;
    f.available = c.available;
    f.minimum = c.minimum;
    EXPECT_EQ(NeedsUpdate(f, settings, registry, rec.log), c.expected);
    if (c.entry) {
      EXPECT_THAT(rec.Entries(), ElementsAre(c.entry));
    } else {
      EXPECT_TRUE(rec.Entries().empty());
    }
  }
}

TEST_F(Check, VerboseOffWritesNothingWhenNothingIsToBeDone) {
  rec.log.SetVerbose(false);
  Install(kPl, "31.0.0.5");
  Available(El("Plugin", "31.0.0.5"));
  Run();
  EXPECT_TRUE(rec.file.appends.empty());
}

// ---- a hostile update server ----

// What the check's log holds, as the log reader sees it: each entry's code, 0 for a note (a
// text alone), `times` in a row.
struct Codes {
  std::int32_t code;
  int times = 1;
};

struct HostileRow {
  const char* name;
  const char* installed_plugin;                       // the Plugin's installed version
  std::map<std::string, testing::ServedBody> served;  // by path; other paths: no response
  std::vector<Codes> log;                             // the whole install log of the check
  // Per path: the most bytes the check may read of it (the bound where the bytes arrive).
  std::map<std::string, std::uint64_t> max_read;
  // The package request: the bytes served for any path the tables above do not know.
  std::optional<testing::ServedBody> package = std::nullopt;
};

// The package bound of the hostile rows: small, so that a row reads little, far above "SIGNED:".
constexpr std::uint64_t kHostilePackageBound = 1u << 20;

constexpr std::size_t kHostileLogBound = 16u << 10;  // bytes of install log one check may write
const std::string kCurrentMajor(kCurrentMajorPath);
const std::string kVersions = kDir + "/xml/version.xml";
const std::string kPatches = kDir + "/xml/patch.xml";
const std::string kOffer =
    "<version><Plugin major='31' minor='0' buildMajor='0' buildMinor='6'/>"
    "<SAUConfig checkFrequency='1'/></version>";
const std::string kMajor32 = "<version><Player major='32' majorBeta='33'/></version>";

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each row: one check against a server that answers with hostile bytes. The check ends with
// the row's code, every entry in the log is the service's own (the reader finds exactly the
// entries written, with the codes the service chose), the log stays under its bound, and no
// document is read beyond its bound.
TEST_F(Check, AHostileServerEndsTheCheckWithItsCodeAndNoForgedEntry) {
  // 31 characters: the whole text of a version; the numbers read 1.0.1.1.
  const std::string forging_loud = "1..&#13;&#10;1-1-1+1-1-1.1 [info] 1602 ";
  const HostileRow rows[] = {
      {"quoted deep nesting",
       "31.0.0.5",
       {{kCurrentMajor, {"<version\">" + Repeated("<a>", 20000)}}},
       {{1608}, {1631}, {1457}, {0}, {1476}, {1432}, {1612}},
       {}},
      {"NUL body",
       "31.0.0.5",
       {{kCurrentMajor, {"<version>", '\0', 1u << 30}}},
       {{1608}, {1631}, {1472}, {1475}, {1432}, {1612}},
       {{kCurrentMajor, kMaxManifestBytes}}},
      {"CR/LF in loudVer",
       "1.0.1.1",
       {{kCurrentMajor,
         {"<version><Player major='1' majorBeta='1' loudVer='" + forging_loud + "'/></version>"}}},
       {{1608}, {1631}, {1630}, {1407}, {1408}, {1612}},
       {}},
      {"code-leading parse remainder",
       "31.0.0.5",
       {{kCurrentMajor, {"<version x 1217 0"}}},
       {{1608}, {1631}, {1457}, {0}, {1476}, {1432}, {1612}},
       {}},
      {"package one byte over its bound",
       "31.0.0.5",
       {{kCurrentMajor, {kMajor32}}, {kVersions, {kOffer}}, {kPatches, {"<patch/>"}}},
       {{1608}, {1631}, {1630}, {1632, 2}, {1630}, {1447}, {1632}, {1601}, {1307}, {1300}, {1612}},
       {},
       testing::ServedBody{"SIGNED:", 'x', kHostilePackageBound - 6}},
      {"endless package",
       "31.0.0.5",
       {{kCurrentMajor, {kMajor32}}, {kVersions, {kOffer}}, {kPatches, {"<patch/>"}}},
       {{1608}, {1631}, {1630}, {1632, 2}, {1630}, {1447}, {1632}, {1601}, {1307}, {1300}, {1612}},
       {},
       testing::ServedBody{"SIGNED:", 'x', std::uint64_t{1} << 40, 4096}},
      {"patch document of empty entries",
       "31.0.0.5",
       {{kCurrentMajor, {kMajor32}},
        {kVersions, {kOffer}},
        {kPatches, {Repeated("<patch/>", (kMaxManifestBytes - 64) / 8)}}},
       {{1608}, {1631}, {1630}, {1632, 2}, {1630}, {1447, 100}, {1448}, {1632}, {1610}, {1612}},
       {}},
  };
  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.name);
    registry = FakeRegistry();
    Install(kPl, row.installed_plugin);
    rec.file.appends.clear();
    updater.updated.clear();
    testing::FakeHttpsServer server;
    server.bodies = row.served;
    server.any_other = row.package;
    HttpsDocumentFetcher https(server, "updates.example", rec.log);
    UpdateState state(registry, rec.clock);
    ManifestReader manifests(https, registry, hasher, rec.log, settings.is_64bit_os, stop);
    // The package rows download through the real procedure into a temporary folder in memory.
    testing::FakeFiles files;
    testing::FakeVerifier verifier;
    testing::FakeLauncher launcher;
    DownloadDeps download{server, "updates.example", files, verifier, rec.log, stop};
    download.package_size_limit = kHostilePackageBound;
    PackageUpdater package_updater(download, launcher);
    FlavourUpdater& check_updater = row.package ? static_cast<FlavourUpdater&>(package_updater)
                                                : static_cast<FlavourUpdater&>(updater);
    RunUpdateCheck(UpdateCheckDeps{settings, registry, state, config, rec.log, manifests,
                                   check_updater, stop});

    std::string log;
    for (const std::string& entry : rec.file.appends) log += entry;
    EXPECT_LE(log.size(), kHostileLogBound);
    const ParsedLog parsed = ParseInstallLog(log);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_EQ(parsed.records.size(), rec.file.appends.size());
    std::vector<std::int32_t> codes;
    for (const LogRecord& r : parsed.records) {
      codes.push_back(r.code.value_or(0));
      if (r.code) {
        EXPECT_NE(FindEvent(*r.code), nullptr) << r.text;
      }
    }
    std::vector<std::int32_t> expected;
    for (const Codes& c : row.log) expected.insert(expected.end(), c.times, c.code);
    EXPECT_EQ(codes, expected) << ::testing::PrintToString(rec.Entries());
    for (const auto& [path, most] : row.max_read) EXPECT_LE(server.bytes_read[path], most);
    // Nothing of a refused package is left, no more of it was read than its bound, and
    // nothing was started.
    EXPECT_LE(server.other_bytes_read, kHostilePackageBound);
    EXPECT_TRUE(files.files.empty());
    EXPECT_EQ(files.removed.size(), files.folders.size());
    EXPECT_TRUE(launcher.launched.empty());
  }
}

}  // namespace
}  // namespace brivo::update
