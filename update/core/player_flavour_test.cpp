/*
 * Tests player_flavour against FakeRegistry, which holds keys and values per registry view,
 * FakeHasher, which maps file paths to digests and records each request, and RecordingLog, which
 * captures log entries. They cover version comparison and parsing, registry reads, the
 * directory-choice table, patch path building and the patch-fit check.
 */
#include "update/core/player_flavour.h"

#include <gtest/gtest.h>

#include "update/core/testing/fakes.h"
#include "update/core/testing/player_keys.h"

namespace brivo::update {
namespace {

using testing::FakeHasher;
using testing::FakeRegistry;
using testing::RecordingLog;

using testing::kAx;
// Must equal the release-type key in the flavour table, or the beta cases would set a value the
// code never reads.
const std::string kAxRelease = "Software\\Tessaline\\BrivoPlayerActiveXReleaseType";
using testing::kPl;

// The text defaults to empty. Equality ignores it, as the next test shows.
PlayerVersion V(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                std::string text = "") {
  return PlayerVersion{a, b, c, d, std::move(text)};
}

TEST(PlayerVersion, ComparesOnTheFourNumbersOnly) {
  EXPECT_EQ(V(32, 0, 0, 314, "a"), V(32, 0, 0, 314, "b"));
  EXPECT_LT(V(31, 9, 9, 9), V(32, 0, 0, 0));
  EXPECT_LT(V(32, 0, 0, 9), V(32, 0, 0, 10));
  EXPECT_GT(V(0x80000000u, 0, 0, 0), V(1, 0, 0, 0));  // unsigned
  // A version is none when all four numbers are zero, whatever its text.
  EXPECT_TRUE(V(0, 0, 0, 0, "x").IsNone());
}

// Expected behaviour: up to four dot-separated parts, with missing ones set to zero. Five parts or
// a trailing dot give none. Trailing non-digits are ignored, and a leading space or plus sign is
// accepted. A minus sign wraps to 0xFFFFFFFF, and an overflow saturates there.
TEST(ParseInstalledVersion, Table) {
  struct Case {
    const char* text;
    PlayerVersion expected;
  };
  const Case cases[] = {
      {"32.0.0.314", V(32, 0, 0, 314)},
      {"32.0.0", V(32, 0, 0, 0)},
      {"32", V(32, 0, 0, 0)},
      {"", V(0, 0, 0, 0)},
      {"32.0.0.314.1", V(0, 0, 0, 0)},
      {"32.0.0.314.", V(0, 0, 0, 0)},
      {"32x.1y.2.3", V(32, 1, 2, 3)},
      {" 31.+1.0.7", V(31, 1, 0, 7)},
      {"-1.0.0.0", V(0xFFFFFFFFu, 0, 0, 0)},
      {"99999999999.1.1.1", V(0xFFFFFFFFu, 1, 1, 1)},
      {"..", V(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PlayerVersion v = ParseInstalledVersion(c.text);
    // Only the four numbers are compared here, because the parser never fills the text, which is
    // checked just below.
    EXPECT_EQ(std::tie(v.major, v.minor, v.build_major, v.build_minor),
              std::tie(c.expected.major, c.expected.minor, c.expected.build_major,
                       c.expected.build_minor));
    EXPECT_TRUE(v.text.empty());
  }
}

TEST(InstalledVersion, DebuggerBuildFivePartsAndMissingKeyAreNone) {
  FakeRegistry reg;
  EXPECT_TRUE(ReadInstalledVersion(reg, kActiveX).IsNone());
  reg.SetString(RegistryView::k32, kAx, "Version", "32.0.0.314");
  EXPECT_EQ(ReadInstalledVersion(reg, kActiveX), V(32, 0, 0, 314));
  // Plugin has no Version value of its own, so the ActiveX value does not leak into it.
  EXPECT_TRUE(ReadInstalledVersion(reg, kPlugin).IsNone());
  reg.SetDword(RegistryView::k32, kAx, "isScriptDebugger", 1);
  EXPECT_TRUE(ReadInstalledVersion(reg, kActiveX).IsNone());
  reg.SetDword(RegistryView::k32, kAx, "isScriptDebugger", 0);
  EXPECT_EQ(ReadInstalledVersion(reg, kActiveX), V(32, 0, 0, 314));
  reg.SetString(RegistryView::k32, kAx, "Version", "1.2.3.4.5");
  EXPECT_TRUE(ReadInstalledVersion(reg, kActiveX).IsNone());
  // Only the 32-bit view counts.
  FakeRegistry view64;
  view64.SetString(RegistryView::k64, kAx, "Version", "32.0.0.314");
  EXPECT_TRUE(ReadInstalledVersion(view64, kActiveX).IsNone());
  // A text longer than the 2048-byte buffer cannot be read.
  reg.SetString(RegistryView::k32, kAx, "Version", "1." + std::string(1030, '0'));
  EXPECT_TRUE(ReadInstalledVersion(reg, kActiveX).IsNone());
}

TEST(ReleaseChannel, ZeroIsBetaEverythingElseRelease) {
  FakeRegistry reg;
  EXPECT_TRUE(IsReleaseChannel(reg, kActiveX));
  // A key that exists but has no Release value still counts as release.
  reg.keys.insert({RegistryView::k32, kAxRelease});
  EXPECT_TRUE(IsReleaseChannel(reg, kActiveX));
  reg.SetDword(RegistryView::k32, kAxRelease, "Release", 0);
  EXPECT_FALSE(IsReleaseChannel(reg, kActiveX));
  // The ActiveX beta setting leaves Plugin on release.
  EXPECT_TRUE(IsReleaseChannel(reg, kPlugin));
  reg.SetDword(RegistryView::k32, kAxRelease, "Release", 2);
  EXPECT_TRUE(IsReleaseChannel(reg, kActiveX));
}

TEST(InstalledFacts, KeyPathAndMsi) {
  FakeRegistry reg;
  EXPECT_FALSE(IsInstalled(reg, kPlugin));
  reg.keys.insert({RegistryView::k32, kPl});
  EXPECT_TRUE(IsInstalled(reg, kPlugin));
  EXPECT_FALSE(IsInstalled(reg, 4));
  EXPECT_FALSE(IsMsiInstall(reg, kPlugin));
  reg.SetDword(RegistryView::k32, kPl, "isMSI", 1);
  EXPECT_TRUE(IsMsiInstall(reg, kPlugin));

  reg.SetString(RegistryView::k32, kPl, "PlayerPath", "C:\\Windows\\SysWOW64\\p32.dll");
  reg.SetString(RegistryView::k64, kPl, "PlayerPath", "C:\\Windows\\System32\\p64.dll");
  EXPECT_EQ(ReadPlayerPath(reg, kPlugin, false), "C:\\Windows\\SysWOW64\\p32.dll");
  EXPECT_EQ(ReadPlayerPath(reg, kPlugin, true), "C:\\Windows\\System32\\p64.dll");
  EXPECT_EQ(ReadPlayerPath(reg, kActiveX, false), "");
}

TEST(InstalledFacts, PlayerPathThatDoesNotFitIsEmpty) {
  FakeRegistry reg;
  // The three characters of "C:\" plus 256 give 259 units, the largest length that fits.
  reg.SetString(RegistryView::k32, kAx, "PlayerPath", "C:\\" + std::string(256, 'a'));  // 259
  EXPECT_EQ(ReadPlayerPath(reg, kActiveX, false).size(), 259u);
  reg.SetString(RegistryView::k32, kAx, "PlayerPath", "C:\\" + std::string(257, 'a'));  // 260
  EXPECT_EQ(ReadPlayerPath(reg, kActiveX, false), "");
  reg.SetString(RegistryView::k32, kAx, "PlayerPath", "C:\\" + std::string(400, 'a'));
  EXPECT_EQ(ReadPlayerPath(reg, kActiveX, false), "");
}

// beta sets Release to 0 under the ActiveX release-type key. A null installed value writes no
// Version, so the installed major is 0.
struct DirCase {
  const char* name;
  const char* installed;  // null: not installed
  bool beta;
  std::int32_t major, beta_major;
  PlayerVersion loud, loud_beta;
  const char* base;
};

TEST(PlayerFlavourConstruction, DirectoryChoiceTable) {
  const std::string root = "/pub/brivoplayer/update/current/sau/";
  // Trace of "ahead of major": 32 - 33 is below 2, and installed differs from the empty loud
  // version, so the result is "33". In "beta equal to loud beta", the release loud text is ignored
  // because beta uses loud_beta.
  const DirCase cases[] = {
      {"one major behind, no loud", "31.0.0.153", false, 32, 33, {}, {}, "31"},
      {"two majors behind", "30.0.0.154", false, 32, 33, {}, {}, "32"},
      {"equal to loud", "31.0.0.153", false, 32, 33, V(31, 0, 0, 153, "31.0.0.153"), {},
       "31.0.0.153"},
      {"differs from loud", "31.0.0.152", false, 32, 33, V(31, 0, 0, 153, "31.0.0.153"), {},
       "31"},
      {"not installed", nullptr, false, 32, 33, {}, {}, "32"},
      {"not installed, major 1", nullptr, false, 1, 33, {}, {}, "0"},
      {"ahead of major", "33.0.0.1", false, 32, 34, {}, {}, "33"},
      {"beta", "33.0.0.1", true, 32, 33, {}, {}, "33/beta"},
      {"beta two behind", "31.0.0.1", true, 32, 33, {}, {}, "33/beta"},
      {"beta equal to loud beta", "33.0.0.7", true, 32, 33, V(33, 0, 0, 7, "31.0.0.153"),
       V(33, 0, 0, 7, "33.0.0.7"), "33.0.0.7/beta"},
      {"beta not installed", nullptr, true, 32, 34, {}, {}, "34/beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    if (c.installed) reg.SetString(RegistryView::k32, kAx, "Version", c.installed);
    if (c.beta) reg.SetDword(RegistryView::k32, kAxRelease, "Release", 0);
    const PlayerFlavour f = MakePlayerFlavour(reg, kActiveX, c.major, c.beta_major, c.loud,
                                              c.loud_beta);
    EXPECT_EQ(f.base_directory, root + c.base);
    EXPECT_EQ(f.full_package_path, root + c.base + "/install/install_all_win_ax_sgn.z");
    EXPECT_EQ(f.version_document_path, root + c.base + "/xml/version.xml");
    EXPECT_EQ(f.patch_document_path, root + c.base + "/xml/patch.xml");
    EXPECT_EQ(f.id, kActiveX);
    // MakePlayerFlavour leaves available, minimum, the patch flag and the patch path unset.
    EXPECT_TRUE(f.available.IsNone());
    EXPECT_TRUE(f.minimum.IsNone());
    EXPECT_FALSE(f.patch_applicable);
    EXPECT_TRUE(f.patch_package_path.empty());
  }
}

TEST(PlayerFlavourConstruction, FlavourFilesAndOverlongLoudText) {
  FakeRegistry reg;
  reg.SetString(RegistryView::k32, kPl, "Version", "32.0.0.1");
  EXPECT_EQ(MakePlayerFlavour(reg, kPlugin, 32, 33, {}, {}).full_package_path,
            "/pub/brivoplayer/update/current/sau/32/install/install_all_win_pl_sgn.z");
  EXPECT_EQ(MakePlayerFlavour(reg, kPepper, 32, 33, {}, {}).full_package_path,
            "/pub/brivoplayer/update/current/sau/32/install/install_all_win_pep_sgn.z");
  // A loud text that would make the paths too long leaves them all empty.
  const PlayerVersion loud = V(32, 0, 0, 1, std::string(250, '9'));
  const PlayerFlavour f = MakePlayerFlavour(reg, kPlugin, 32, 33, loud, {});
  EXPECT_TRUE(f.base_directory.empty());
  EXPECT_TRUE(f.full_package_path.empty());
  EXPECT_TRUE(f.version_document_path.empty());
}

TEST(PatchPackagePath, BuildsFromTheEntryNameAndRefusesWhatDoesNotFit) {
  FakeRegistry reg;
  reg.SetString(RegistryView::k32, kAx, "Version", "32.0.0.1");
  PlayerFlavour f = MakePlayerFlavour(reg, kActiveX, 32, 33, {}, {});
  EXPECT_TRUE(SetPatchPackagePath(f, "32.0.0.1-32.0.0.2"));
  EXPECT_EQ(f.patch_package_path, "/pub/brivoplayer/update/current/sau/32/install/patch/"
                                  "32.0.0.1-32.0.0.2/patch_all_win_ax_sgn.z");
  // The invalid name is dropped but the call still succeeds, leaving an empty segment.
  EXPECT_TRUE(SetPatchPackagePath(f, "bad\xFF"));
  EXPECT_EQ(f.patch_package_path,
            "/pub/brivoplayer/update/current/sau/32/install/patch//patch_all_win_ax_sgn.z");
  // A 300-character name cannot fit, so the call returns false and clears the previous path.
  EXPECT_FALSE(SetPatchPackagePath(f, std::string(300, 'n')));
  EXPECT_TRUE(f.patch_package_path.empty());
}

// SetUp gives both player paths digests equal to the expected ones, so the default state fits and
// each test breaks one piece. The hashes are 64 characters so they pass the length check.
class PatchFit : public ::testing::Test {
 protected:
  static constexpr char kHash32[] =
      "1111111111111111111111111111111111111111111111111111111111111111";
  static constexpr char kHash64[] =
      "6464646464646464646464646464646464646464646464646464646464646464";
  void SetUp() override {
    reg.SetString(RegistryView::k32, kAx, "Version", "32.0.0.1");
    reg.SetString(RegistryView::k32, kAx, "PlayerPath", "C:\\w\\SysWOW64\\p.ocx");
    reg.SetString(RegistryView::k64, kAx, "PlayerPath", "C:\\w\\System32\\p.ocx");
    hasher.digests["C:\\w\\SysWOW64\\p.ocx"] = kHash32;
    hasher.digests["C:\\w\\System32\\p.ocx"] = kHash64;
    f = MakePlayerFlavour(reg, kActiveX, 32, 33, {}, {});
    f.expected_hash32 = kHash32;
    f.expected_hash64 = kHash64;
    ASSERT_TRUE(SetPatchPackagePath(f, "p1"));
    r.log.SetVerbose(true);
  }
  bool Check(bool is64) {
    CheckPatchApplicable(f, reg, hasher, r.log, is64);
    return f.patch_applicable;
  }
  FakeRegistry reg;
  FakeHasher hasher;
  RecordingLog r;
  PlayerFlavour f;
};

TEST_F(PatchFit, On64BitWindowsBothFilesMustMatch) {
  EXPECT_TRUE(Check(true));
  // The 32-bit file is requested first with false, then the 64-bit file with true.
  EXPECT_EQ(hasher.requests, (std::vector<std::pair<std::string, bool>>{
                                 {"C:\\w\\SysWOW64\\p.ocx", false},
                                 {"C:\\w\\System32\\p.ocx", true}}));
  f.expected_hash64[0] = '7';
  EXPECT_FALSE(Check(true));
}

TEST_F(PatchFit, On32BitWindowsOnlyThe32BitFileCounts) {
  // With the 64-bit expectation cleared, the 32-bit OS still fits, because only one file is
  // hashed.
  f.expected_hash64.clear();
  EXPECT_TRUE(Check(false));
  EXPECT_EQ(hasher.requests.size(), 1u);
}

TEST_F(PatchFit, Missing64BitPathOrFailedDigestIsNoFit) {
  // Without a 64-bit path nothing is hashed for it, so nothing is logged.
  reg.values.erase({RegistryView::k64, kAx, "PlayerPath"});
  EXPECT_FALSE(Check(true));
  EXPECT_TRUE(r.Entries().empty());
  // This path has no digest in the fake, so a warning is logged and the check fails.
  reg.SetString(RegistryView::k64, kAx, "PlayerPath", "C:\\gone.ocx");
  EXPECT_FALSE(Check(true));
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[warning] 1151 2"}));
}

TEST_F(PatchFit, MismatchCaseMsiAndShortHashes) {
  f.expected_hash32 = std::string(64, 'A');
  hasher.digests["C:\\w\\SysWOW64\\p.ocx"] = std::string(64, 'a');
  EXPECT_FALSE(Check(false));
  f.expected_hash32 = "abc";
  hasher.digests["C:\\w\\SysWOW64\\p.ocx"] = "abc";
  EXPECT_FALSE(Check(false));
  f.expected_hash32 = kHash32;
  hasher.digests["C:\\w\\SysWOW64\\p.ocx"] = kHash32;
  // Setting the flag to true shows it is reset before the MSI check returns.
  f.patch_applicable = true;
  reg.SetDword(RegistryView::k32, kAx, "isMSI", 1);
  EXPECT_FALSE(Check(false));
}

TEST_F(PatchFit, NoUsablePatchPathIsNoFit) {
  EXPECT_FALSE(SetPatchPackagePath(f, std::string(300, 'n')));
  EXPECT_FALSE(Check(true));
  // With no patch path, the check returns before any file is hashed.
  EXPECT_TRUE(hasher.requests.empty());
}

}  // namespace
}  // namespace brivo::update
