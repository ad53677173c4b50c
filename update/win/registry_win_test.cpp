/*
 * Runs WinRegistry against the real HKEY_LOCAL_MACHINE. Values are seeded with raw Win32 calls in
 * a chosen view and read back through UpdateState, the player lookups and the patch check. The
 * MachineRegistry fixture deletes every test key before and after each test, so no case sees
 * another's values. Describe reads through the 64-bit view under the Wow6432Node path, which shows
 * where WinRegistry's writes actually land.
 */
#include "update/win/registry_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "shared/win32/utf.h"
#include "update/core/player_flavour.h"
#include "update/core/testing/fakes.h"
#include "update/core/update_state.h"
#include "update/win/file_digest_win.h"
#include "update/win/machine_facts_win.h"
#include "update/win/test_support.h"

namespace brivo::update::win {
namespace {

using update::testing::FakeClock;
using update::testing::RecordingLog;

// kState is the key as the 32-bit view names it. kStateSeenFrom64 is the same key as the 64-bit
// view names it.
constexpr wchar_t kState[] = L"SOFTWARE\\Tessaline\\BrivoPlayerSAU";
constexpr wchar_t kStateSeenFrom64[] = L"SOFTWARE\\Wow6432Node\\Tessaline\\BrivoPlayerSAU";
constexpr wchar_t kAx[] = L"Software\\Tessaline\\BrivoPlayerActiveX";
constexpr wchar_t kAxRelease[] = L"Software\\Tessaline\\BrivoPlayerActiveXReleaseType";
// A fixed clock value in FILETIME units; the due cases sit a day, or a day and one tick, either
// side of it.
constexpr FileTime kNow = 132'000'000'000'000'000ULL;

// Seeds values the way an installer or administrator would, in the given view.
bool Seed(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size,
          REGSAM view = KEY_WOW64_32KEY) {
  // Seeding bypasses WinRegistry, so read tests do not rest on the write code under test. The
  // default view is 32-bit, where the player's record is read.
  HKEY h = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                        &h, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = ::RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size) ==
                  ERROR_SUCCESS;
  ::RegCloseKey(h);
  return ok;
}
bool SeedDword(const wchar_t* key, const wchar_t* name, DWORD v) {
  return Seed(key, name, REG_DWORD, &v, sizeof v);
}
bool SeedQword(const wchar_t* key, const wchar_t* name, std::uint64_t v) {
  return Seed(key, name, REG_QWORD, &v, sizeof v);
}
bool SeedString(const wchar_t* key, const wchar_t* name, const std::wstring& s,
                REGSAM view = KEY_WOW64_32KEY) {
  // The size counts the terminator: a 10-character string is stored as (10 + 1) * 2 = 22 bytes.
  return Seed(key, name, REG_SZ, s.c_str(), static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)),
              view);
}
// RegDeleteKeyExW removes only keys without subkeys, and failures are ignored. A parent that still
// has children therefore survives the call.
void Remove(const wchar_t* key, REGSAM view = KEY_WOW64_32KEY) {
  ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, view, 0);
}
// Type and size of a value, read through the 64-bit view's own name for the 32-bit key.
bool Describe(const wchar_t* key, const wchar_t* name, DWORD& type, DWORD& size) {
  HKEY h = nullptr;
  // 0 is ERROR_SUCCESS.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &h) != 0) {
    return false;
  }
  // The null data pointer asks only for the type and the size in bytes.
  const bool ok = ::RegQueryValueExW(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  ::RegCloseKey(h);
  return ok;
}

class MachineRegistry : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Order matters. The child keys go first so that SOFTWARE\Tessaline is empty when its own
  // removal is tried. It is removed in both views because the 64-bit seeds create it there too.
  static void Clean() {
    Remove(kState);
    Remove(kAx);
    Remove(kAxRelease);
    Remove(kAx, KEY_WOW64_64KEY);
    Remove(L"SOFTWARE\\Tessaline");  // only when empty
    Remove(L"SOFTWARE\\Tessaline", KEY_WOW64_64KEY);
  }
  WinRegistry registry;
  FakeClock clock;
};

// Reading does not create the state key: after IsCheckDue and ReadUpdateAttempts it is still
// absent.
TEST_F(MachineRegistry, AbsentStateIsDueAndHasNoAttempts) {
  clock.now = kNow;
  UpdateState state(registry, clock);
  EXPECT_TRUE(state.IsCheckDue());
  EXPECT_FALSE(state.ReadUpdateAttempts().has_value());
  EXPECT_FALSE(registry.KeyExists(RegistryView::k32, "SOFTWARE\\Tessaline\\BrivoPlayerSAU"));
}

TEST_F(MachineRegistry, DueTestOnSeededValues) {
  struct Case {
    const char* name;
    std::optional<DWORD> frequency;
    std::uint64_t last;
    bool due;
  };
  // A check is due only when strictly more than the interval has passed. Example: with
  // CheckFrequency 7, a last check exactly 3 * kFileTimeDay ago is not due, and one tick earlier
  // is due. A last check in the future is never due.
  const Case cases[] = {
      {"exactly one interval ago", std::nullopt, kNow - kFileTimeDay, false},
      {"one unit more", std::nullopt, kNow - kFileTimeDay - 1, true},
      {"frequency 0 is daily", 0, kNow - kFileTimeDay - 1, true},
      {"frequency 0, exactly a day", 0, kNow - kFileTimeDay, false},
      {"frequency 7 is three days", 7, kNow - 3 * kFileTimeDay, false},
      {"frequency 7, past three days", 7, kNow - 3 * kFileTimeDay - 1, true},
      {"in the future", 1, kNow + kFileTimeDay, false},
  };
  clock.now = kNow;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty key, so a CheckFrequency seeded by an earlier case cannot
    // carry over.
    Remove(kState);
    ASSERT_TRUE(SeedQword(kState, L"LastUpdateCheck", c.last));
    if (c.frequency) {
      ASSERT_TRUE(SeedDword(kState, L"CheckFrequency", *c.frequency));
    }
    EXPECT_EQ(UpdateState(registry, clock).IsCheckDue(), c.due);
  }
}

TEST_F(MachineRegistry, ValueOfTheWrongSizeIsNotRead) {
  clock.now = kNow;
  // An 8-byte value does not fit the 4-byte buffer of a frequency: the default 1 applies.
  ASSERT_TRUE(SeedQword(kState, L"CheckFrequency", 3));
  // With the 8-byte CheckFrequency ignored, a last check one tick past a day is due, as in the
  // daily cases above.
  ASSERT_TRUE(SeedQword(kState, L"LastUpdateCheck", kNow - kFileTimeDay - 1));
  EXPECT_TRUE(UpdateState(registry, clock).IsCheckDue());
}

// Values found through Describe's Wow6432Node path were written to the 32-bit view. The same value
// name under kState in the 64-bit view is absent.
TEST_F(MachineRegistry, ResetWritesTypedValuesInTheThirtyTwoBitView) {
  clock.now = kNow;
  UpdateState state(registry, clock);
  ASSERT_TRUE(state.ResetUpdateState());
  DWORD type = 0, size = 0;
  ASSERT_TRUE(Describe(kStateSeenFrom64, L"LastUpdateCheck", type, size));
  EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
  EXPECT_EQ(size, 8u);
  ASSERT_TRUE(Describe(kStateSeenFrom64, L"CheckFrequency", type, size));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  ASSERT_TRUE(Describe(kStateSeenFrom64, L"UpdateAttempts", type, size));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_FALSE(Describe(kState, L"UpdateAttempts", type, size));  // not in the 64-bit view
  EXPECT_EQ(state.ReadUpdateAttempts(), 0u);
  EXPECT_TRUE(state.IsCheckDue());

  ASSERT_TRUE(state.IncrementUpdateAttempts());
  ASSERT_TRUE(state.IncrementUpdateAttempts());
  EXPECT_EQ(state.ReadUpdateAttempts(), 2u);
  ASSERT_TRUE(state.RecordCheckTime(false));
  // The frequency written as 9 reads back as 3 below. WinRegistry stores DWORDs unchanged, so that
  // mapping is UpdateState's.
  ASSERT_TRUE(state.WriteCheckFrequency(9));
  EXPECT_EQ(registry.ReadQword(RegistryView::k32, "SOFTWARE\\Tessaline\\BrivoPlayerSAU",
                               "LastUpdateCheck"),
            kNow);
  EXPECT_EQ(registry.ReadDword(RegistryView::k32, "SOFTWARE\\Tessaline\\BrivoPlayerSAU",
                               "CheckFrequency"),
            3u);
  // RecordCheckTime stamped kNow and the clock has not moved, so no check is due.
  EXPECT_FALSE(state.IsCheckDue());
}

TEST_F(MachineRegistry, IncrementFromAbsentStoresOne) {
  UpdateState state(registry, clock);
  ASSERT_TRUE(state.IncrementUpdateAttempts());
  EXPECT_EQ(state.ReadUpdateAttempts(), 1u);
}

// Without UpdateAttempts, DeleteUpdateState returns false and leaves LastUpdateCheck and
// CheckFrequency untouched.
TEST_F(MachineRegistry, DeleteWithoutUpdateAttemptsLeavesEverything) {
  ASSERT_TRUE(SeedQword(kState, L"LastUpdateCheck", 5));
  ASSERT_TRUE(SeedDword(kState, L"CheckFrequency", 2));
  UpdateState state(registry, clock);
  EXPECT_FALSE(state.DeleteUpdateState());
  EXPECT_EQ(registry.ReadQword(RegistryView::k32, "SOFTWARE\\Tessaline\\BrivoPlayerSAU",
                               "LastUpdateCheck"),
            5u);
  EXPECT_EQ(registry.ReadDword(RegistryView::k32, "SOFTWARE\\Tessaline\\BrivoPlayerSAU",
                               "CheckFrequency"),
            2u);
}

TEST_F(MachineRegistry, DeleteRemovesTheValuesAndTheKey) {
  UpdateState state(registry, clock);
  // ResetUpdateState writes all three values, so the delete that follows removes them and the key.
  // The parent SOFTWARE\Tessaline stays.
  EXPECT_FALSE(state.DeleteUpdateState());  // no key at all
  ASSERT_TRUE(state.ResetUpdateState());
  EXPECT_TRUE(state.DeleteUpdateState());
  EXPECT_FALSE(registry.KeyExists(RegistryView::k32, "SOFTWARE\\Tessaline\\BrivoPlayerSAU"));
  EXPECT_TRUE(registry.KeyExists(RegistryView::k32, "SOFTWARE\\Tessaline"));
}

// The player's record is read from the 32-bit view only; the last step shows a 64-bit copy is
// ignored.
TEST_F(MachineRegistry, InstalledPlayerFromTheThirtyTwoBitView) {
  EXPECT_FALSE(IsInstalled(registry, kActiveX));
  ASSERT_TRUE(SeedString(kAx, L"Version", L"32.0.0.314"));
  EXPECT_TRUE(IsInstalled(registry, kActiveX));
  EXPECT_EQ(ReadInstalledVersion(registry, kActiveX), (PlayerVersion{32, 0, 0, 314, ""}));
  ASSERT_TRUE(SeedDword(kAx, L"isScriptDebugger", 1));
  // isScriptDebugger set to 1 makes the installed version read as none, even with a valid Version
  // string.
  EXPECT_TRUE(ReadInstalledVersion(registry, kActiveX).IsNone());
  ASSERT_TRUE(SeedDword(kAx, L"isScriptDebugger", 0));
  ASSERT_TRUE(SeedString(kAx, L"Version", L"32.0.0"));
  // A three-part version gets 0 as its fourth part, while a five-part one is rejected as none.
  EXPECT_EQ(ReadInstalledVersion(registry, kActiveX), (PlayerVersion{32, 0, 0, 0, ""}));
  ASSERT_TRUE(SeedString(kAx, L"Version", L"32.0.0.314.2"));
  EXPECT_TRUE(ReadInstalledVersion(registry, kActiveX).IsNone());

  // With no ReleaseType key the player counts as the release channel; Release 0 there turns that
  // off.
  EXPECT_TRUE(IsReleaseChannel(registry, kActiveX));
  ASSERT_TRUE(SeedDword(kAxRelease, L"Release", 0));
  EXPECT_FALSE(IsReleaseChannel(registry, kActiveX));
  EXPECT_FALSE(IsMsiInstall(registry, kActiveX));
  ASSERT_TRUE(SeedDword(kAx, L"isMSI", 1));
  EXPECT_TRUE(IsMsiInstall(registry, kActiveX));
  // The same key in the 64-bit view is not the player's record.
  Remove(kAx);
  ASSERT_TRUE(SeedString(kAx, L"Version", L"32.0.0.314", KEY_WOW64_64KEY));
  EXPECT_FALSE(IsInstalled(registry, kActiveX));
}

// ReadPlayerPath's last argument picks the view: false reads the 32-bit record, true the 64-bit
// one.
TEST_F(MachineRegistry, PlayerPathsOfBothViewsAndOverlongPaths) {
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", L"C:\\w\\SysWOW64\\p.ocx"));
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", L"C:\\w\\System32\\p.ocx", KEY_WOW64_64KEY));
  EXPECT_EQ(ReadPlayerPath(registry, kActiveX, false), "C:\\w\\SysWOW64\\p.ocx");
  EXPECT_EQ(ReadPlayerPath(registry, kActiveX, true), "C:\\w\\System32\\p.ocx");

  const std::wstring longest = L"C:\\" + std::wstring(256, L'a');  // 259 characters
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", longest));
  EXPECT_EQ(ReadPlayerPath(registry, kActiveX, false).size(), 259u);
  // 260 characters plus a terminator are 522 bytes, two more than the 520 that fit, so the read
  // fails and the path comes back empty.
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", longest + L"b"));
  EXPECT_EQ(ReadPlayerPath(registry, kActiveX, false), "");
  // 260 characters stored without a terminator fill the buffer exactly: refused, not overrun.
  const std::wstring unterminated = longest + L"b";
  ASSERT_TRUE(Seed(kAx, L"PlayerPath", REG_SZ, unterminated.data(), 520));
  EXPECT_EQ(ReadPlayerPath(registry, kActiveX, false), "");
  // 2000 characters are 4002 bytes, far past the buffer, so the path is empty.
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", std::wstring(2000, L'x')));
  EXPECT_EQ(ReadPlayerPath(registry, kActiveX, false), "");
}

TEST_F(MachineRegistry, PatchFitsOnSixtyFourBitWindowsOnlyWhenBothFilesMatch) {
  testing::ScratchFolder folder;
  const std::string file32 = folder.File("p32.ocx");
  const std::string file64 = folder.File("p64.ocx");
  ASSERT_TRUE(testing::WriteFileBytes(file32, "abc"));
  ASSERT_TRUE(testing::WriteFileBytes(file64, testing::PatternBytes(3 * 1024)));
  ASSERT_TRUE(SeedString(kAx, L"Version", L"31.0.0.153"));
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", brivo::win::Widen(file32)));

  PlayerFlavour f = MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {});
  EXPECT_EQ(f.base_directory, "/pub/brivoplayer/update/current/sau/31");
  // The expected digests are set to those of the two files as first written, so the patch fits
  // until a file changes or disappears.
  f.expected_hash32 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  f.expected_hash64 = "d05cde43b5bd0fec47ae14acd02fad68668b72b3b44eb874570e2923fd438723";
  ASSERT_TRUE(SetPatchPackagePath(f, "p1"));
  SystemFileHasher hasher;
  RecordingLog r;
  r.log.SetVerbose(true);

  CheckPatchApplicable(f, registry, hasher, r.log, true);
  EXPECT_FALSE(f.patch_applicable);  // no 64-bit player path yet
  // On 32-bit Windows only the 32-bit file is digested, so the missing 64-bit path does not
  // matter.
  CheckPatchApplicable(f, registry, hasher, r.log, false);
  EXPECT_TRUE(f.patch_applicable);  // 32-bit Windows: the 32-bit file alone counts

  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", brivo::win::Widen(file64), KEY_WOW64_64KEY));
  CheckPatchApplicable(f, registry, hasher, r.log, true);
  EXPECT_TRUE(f.patch_applicable);

  ASSERT_TRUE(testing::WriteFileBytes(file64, "changed"));
  CheckPatchApplicable(f, registry, hasher, r.log, true);
  EXPECT_FALSE(f.patch_applicable);
  // A file whose digest no longer matches makes the patch not fit without any log entry.
  EXPECT_TRUE(r.Entries().empty());

  ::DeleteFileW(brivo::win::Widen(file64).c_str());
  CheckPatchApplicable(f, registry, hasher, r.log, true);
  EXPECT_FALSE(f.patch_applicable);
  // A missing file, unlike a changed one, logs warning 1151 with the argument 2.
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[warning] 1151 2"}));
}

// i686 only, the shipped form on 64-bit Windows: the 64-bit player file is named in the 64-bit
// registry view and lies in the 64-bit system folder, behind file-system redirection. A decoy of
// the same name with other bytes waits in the redirected folder, and the 32-bit view names
// another file, so reading the path in the wrong view or digesting it through redirection both
// make the patch not fit. In the x86_64 build neither views nor redirection differ.
TEST_F(MachineRegistry, SixtyFourBitPlayerFileIsReachedThroughTheSixtyFourBitViews) {
#if defined(_WIN64)
  GTEST_SKIP() << "i686 (WOW64) only: an x86_64 process sees the 64-bit views anyway";
#else
  UpdateSettings facts;
  ReadMachineFacts(facts);
  ASSERT_TRUE(facts.is_64bit_os) << "the i686 tests run as WOW64 processes of a win64 prefix";

  testing::ScratchFolder folder;
  const std::string file32 = folder.File("p32.ocx");
  ASSERT_TRUE(testing::WriteFileBytes(file32, "abc"));
  testing::SixtyFourBitSystemFile file64("brivo_player_64bit_view.ocx",
                                         testing::PatternBytes(3 * 1024));
  ASSERT_TRUE(file64.written());
  // The same path with redirection on: the 32-bit system folder's decoy.
  ASSERT_TRUE(testing::WriteFileBytes(file64.path(), "decoy"));
  // Deletes the decoy at scope exit, even when an ASSERT below returns early.
  struct RemoveDecoy {
    std::wstring path;
    ~RemoveDecoy() { ::DeleteFileW(path.c_str()); }
  } decoy{brivo::win::Widen(file64.path())};

  ASSERT_TRUE(SeedString(kAx, L"Version", L"31.0.0.153"));
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", brivo::win::Widen(file32)));
  // The 32-bit view names the scratch file and the 64-bit view names the real 64-bit system file,
  // so reading the wrong view digests the wrong bytes.
  ASSERT_TRUE(SeedString(kAx, L"PlayerPath", brivo::win::Widen(file64.path()), KEY_WOW64_64KEY));

  PlayerFlavour f = MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {});
  f.expected_hash32 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  f.expected_hash64 = "d05cde43b5bd0fec47ae14acd02fad68668b72b3b44eb874570e2923fd438723";
  // Without a patch to fetch nothing is digested and the patch never fits.
  ASSERT_TRUE(SetPatchPackagePath(f, "p1"));
  SystemFileHasher hasher;
  RecordingLog r;
  r.log.SetVerbose(true);
  // is_64bit_os is true here, so both files are digested. A fit means the 64-bit path came from
  // the 64-bit view and was read past redirection, because the decoy's bytes would not match.
  CheckPatchApplicable(f, registry, hasher, r.log, facts.is_64bit_os);
  EXPECT_TRUE(f.patch_applicable);
  // No entries are logged, so no file was reported missing on either path.
  EXPECT_TRUE(r.Entries().empty());
#endif
}

}  // namespace
}  // namespace brivo::update::win
