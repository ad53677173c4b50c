/*
 * Tests WindowsFileManager against a scratch folder on the real file system and against
 * FileSystemApi subclasses that script answers or record the calls they get. The fixture gives
 * each test a fresh ScratchFolder, its own FolderCache and a manager over the real api, so cached
 * folder slots never carry over between tests. Tests that need scripted answers build a second
 * manager over a fake api that shares the fixture's cache. Deletion tests create files, date them
 * with SetLastWriteFromNow, run the manager, then check what is left on disk and which calls were
 * recorded.
 */
#include "shared/settings/win/windows_file_manager.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "shared/settings/win/testing/fake_file_system_api.h"
#include "shared/settings/win/testing/test_files.h"
#include "shared/win32/utf.h"

namespace SASM {
namespace {

using brivo::win::Narrow;
using win::FakeFileSystemApi;
using win::FileSystemApi;
using win::FolderCache;
using win::testing::Exists;
using win::testing::kDay;
using win::testing::kSecond;
using win::testing::ScratchFolder;
using win::testing::SetLastWriteFromNow;
using win::testing::WriteWholeFile;

// As a maximum age in seconds this wraps when multiplied by ten million ticks, giving 2^64 - 10^7.
// So DeleteByAge(…, 0, kAll) keeps only files dated from now up to 1 s ahead and deletes
// everything else.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
// DeleteByAge takes seconds, while SetLastWriteFromNow takes 100 ns ticks through kDay and
// kSecond, so the two day constants must not be mixed up.
constexpr std::uint64_t kDaySeconds = 86'400;

class WindowsFileManagerTest : public ::testing::Test {
 protected:
  // The manager takes UTF-8 paths and widens them itself, so every wide test path is narrowed
  // before the call.
  std::string U8(const std::wstring& path) { return Narrow(path); }

  ScratchFolder scratch_{L"fm"};
  FileSystemApi real_;
  FolderCache cache_;
  // Declared after real_ and cache_, which it holds by reference, so it is built after them and
  // destroyed before them; scratch_ goes last, after the manager is gone.
  WindowsFileManager manager_{real_, false, cache_};
};

// ShellDelete removes a non-empty folder with its content, and a missing file or a path under a
// missing folder still counts as deleted (codes 2 and 124).
TEST_F(WindowsFileManagerTest, DeletePathOnRealPaths) {
  const std::wstring file = scratch_ / L"file.txt";
  const std::wstring folder = scratch_ / L"folder";
  WriteWholeFile(file, "x");
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((folder + L"\\inner").c_str(), nullptr));
  WriteWholeFile(folder + L"\\inner\\f.txt", "y");

  EXPECT_TRUE(manager_.DeletePath(U8(file)));
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(manager_.DeletePath(U8(folder)));
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(manager_.DeletePath(U8(scratch_ / L"missing.txt")));
  EXPECT_TRUE(manager_.DeletePath(U8(scratch_ / L"no\\such\\path")));
}

// Only ShellDelete is scripted: it returns the chosen code and keeps the wide path, so the test
// can check the UTF-8 to wide conversion.
class ShellResultApi : public FileSystemApi {
 public:
  int result = 0;
  std::wstring path;
  int ShellDelete(const std::wstring& p) override {
    path = p;
    return result;
  }
};

TEST_F(WindowsFileManagerTest, DeletePathResultCodes) {
  // The four success codes map to true; any other code, negative ones included, falls to the
  // default branch and gives false.
  const std::pair<int, bool> cases[] = {{0, true},   {2, true},   {124, true}, {1026, true},
                                        {5, false},  {32, false}, {3, false},  {-1, false}};
  for (auto [code, expected] : cases) {
    ShellResultApi api;
    api.result = code;
    WindowsFileManager manager(api, false, cache_);
    // A drive letter, a colon and a separator make the path full, so it passes IsFullPath and
    // reaches ShellDelete.
    EXPECT_EQ(manager.DeletePath("C:\\x\\\xC3\xA9"), expected) << code;
    EXPECT_EQ(api.path, L"C:\\x\\\u00E9");
  }
}

TEST_F(WindowsFileManagerTest, DeleteByAgeKeepsFilesOutsideTheWindow) {
  const std::wstring old_file = scratch_ / L"old.dat";
  const std::wstring young_file = scratch_ / L"young.dat";
  const std::wstring ancient_file = scratch_ / L"ancient.dat";
  const std::wstring future_file = scratch_ / L"future.dat";
  const std::wstring sub = scratch_ / L"01-01-2020";
  const std::wstring sub_kept = scratch_ / L"02-01-2020";
  ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(sub_kept.c_str(), nullptr));
  // With a window of 2 to 30 days: the 10-day and 8-day files are inside it and deleted. The
  // 1-hour file has an age at or below the minimum, and the 40-day file one at or above the
  // maximum, so both are kept. The file dated a day ahead wraps to an age near 2^64 and is kept.
  const std::pair<std::wstring, std::int64_t> files[] = {
      {old_file, -10 * kDay},     {young_file, -3600 * kSecond}, {ancient_file, -40 * kDay},
      {future_file, kDay},        {sub + L"\\a.dat", -8 * kDay}, {sub_kept + L"\\b.dat", -kDay},
  };
  for (const auto& [path, offset] : files) {
    WriteWholeFile(path, "data");
    SetLastWriteFromNow(path, offset);
  }

  // Delete what is older than 2 days but younger than 30 days.
  EXPECT_TRUE(manager_.DeleteByAge(scratch_.utf8(), 2 * kDaySeconds, 30 * kDaySeconds));
  EXPECT_FALSE(Exists(old_file));
  EXPECT_TRUE(Exists(young_file));
  EXPECT_TRUE(Exists(ancient_file));
  EXPECT_TRUE(Exists(future_file));  // a negative age wraps to a huge one
  EXPECT_FALSE(Exists(sub));         // emptied, then removed
  EXPECT_TRUE(Exists(sub_kept + L"\\b.dat"));
  // Kept files set walk.remaining, so the root is never removed and DeleteByAge still returns
  // true.
  EXPECT_TRUE(Exists(scratch_.path()));
}

TEST_F(WindowsFileManagerTest, DeleteByAgeWholeTreeRemovesTheFolderItself) {
  const std::wstring root = scratch_ / L"FeedbackData";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  WriteWholeFile(root + L"\\x.txt", "1");
  WriteWholeFile(root + L"\\a\\b\\y.txt", "2");
  // Thirty days ahead wraps to 2^64 minus about 2.6·10^13 ticks, which is below the maximum of
  // 2^64 - 10^7, so the file is inside the window.
  SetLastWriteFromNow(root + L"\\x.txt", 30 * kDay);  // far in the future: deleted too
  // With nothing kept, a\b and then a are removed bottom-up and walk.remaining stays false, so the
  // root itself is removed too.
  EXPECT_TRUE(manager_.DeleteByAge(U8(root), 0, kAll));
  EXPECT_FALSE(Exists(root));
}

TEST_F(WindowsFileManagerTest, DeleteByAgeWholeTreeKeepsAFileUpToOneSecondAhead) {
  const std::wstring root = scratch_ / L"tree";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  WriteWholeFile(root + L"\\soon.txt", "1");
  WriteWholeFile(root + L"\\past.txt", "2");
  // 0.9 s ahead gives an age of 2^64 - 9·10^6, which is at or above the maximum, so the file is
  // kept.
  SetLastWriteFromNow(root + L"\\soon.txt", kSecond * 9 / 10);
  EXPECT_TRUE(manager_.DeleteByAge(U8(root), 0, kAll));  // something remains: still true
  EXPECT_TRUE(Exists(root + L"\\soon.txt"));
  EXPECT_FALSE(Exists(root + L"\\past.txt"));
}

TEST_F(WindowsFileManagerTest, DeleteByAgeFailures) {
  // Attributes of a missing path is not a reparse point, so the walk starts; List then fails,
  // walk.ok becomes false and the call returns false.
  EXPECT_FALSE(manager_.DeleteByAge(U8(scratch_ / L"missing"), 0, kAll));

  const std::wstring root = scratch_ / L"root";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  WriteWholeFile(root + L"\\locked.txt", "1");
  WriteWholeFile(root + L"\\other.txt", "2");
  FakeFileSystemApi api;
  // A RemoveFile failure only sets walk.remaining. The call still returns true, the other file
  // still goes, and RemoveFolder is never tried on root.
  api.fail_remove_file.insert(root + L"\\locked.txt");
  WindowsFileManager manager(api, false, cache_);
  EXPECT_TRUE(manager.DeleteByAge(U8(root), 0, kAll));
  EXPECT_TRUE(Exists(root + L"\\locked.txt"));
  EXPECT_FALSE(Exists(root + L"\\other.txt"));
  EXPECT_TRUE(std::find(api.removed_folders.begin(), api.removed_folders.end(), root) ==
              api.removed_folders.end());
}

// This Wine cannot make a reparse point (CreateSymbolicLinkW reports success without creating
// anything; FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED), so the fake marks a real
// folder as one. Its content must survive: only the link itself may be removed.
TEST_F(WindowsFileManagerTest, DeleteByAgeNeverDescendsIntoALink) {
  const std::wstring root = scratch_ / L"root";
  const std::wstring link = root + L"\\link";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(link.c_str(), nullptr));
  WriteWholeFile(link + L"\\precious.txt", "keep");
  SetLastWriteFromNow(link + L"\\precious.txt", -10 * kDay);
  WriteWholeFile(root + L"\\old.txt", "x");

  FakeFileSystemApi api;
  // The listing sees a folder that the manager's reparse check treats as a link, so it takes the
  // unlink branch; that RemoveFolder fails on the non-empty folder and sets walk.remaining.
  api.reparse_points.insert(link);
  WindowsFileManager manager(api, false, cache_);
  // The real "link" is a non-empty folder, so removing it fails and it counts as remaining.
  EXPECT_TRUE(manager.DeleteByAge(U8(root), 0, kAll));
  EXPECT_TRUE(Exists(link + L"\\precious.txt"));
  EXPECT_FALSE(Exists(root + L"\\old.txt"));
  // The link is never listed, is removed once as a link, and only the plain old file is deleted.
  EXPECT_EQ(std::count(api.listed.begin(), api.listed.end(), link), 0);
  EXPECT_EQ(std::count(api.removed_folders.begin(), api.removed_folders.end(), link), 1);
  EXPECT_TRUE(api.removed_files == std::vector<std::wstring>{root + L"\\old.txt"});
}

// A folder that turns into a link between the listing and the descent is not followed either.
class SwapAfterListingApi : public FakeFileSystemApi {
 public:
  std::wstring swapped;
  // Runs the normal listing first, then marks the folder as a link once the root has been listed.
  // The entry attributes the manager already holds still show a plain folder.
  bool List(const std::wstring& folder, std::vector<win::FolderEntry>& entries) override {
    const bool ok = FakeFileSystemApi::List(folder, entries);
    if (listed.size() == 1) reparse_points.insert(swapped);  // the listing saw a plain folder
    return ok;
  }
};

TEST_F(WindowsFileManagerTest, DeleteByAgeRechecksAFolderBeforeDescending) {
  const std::wstring root = scratch_ / L"root";
  const std::wstring sub = root + L"\\sub";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
  WriteWholeFile(sub + L"\\precious.txt", "keep");
  SwapAfterListingApi api;
  api.swapped = sub;
  WindowsFileManager manager(api, false, cache_);
  EXPECT_TRUE(manager.DeleteByAge(U8(root), 0, kAll));
  EXPECT_TRUE(Exists(sub + L"\\precious.txt"));
  // The check of Attributes just before descending sees the link, so sub is only unlinked and
  // never listed.
  EXPECT_EQ(api.listed, std::vector<std::wstring>{root});
}

TEST_F(WindowsFileManagerTest, DeleteByAgeOnALinkedFolderOnlyUnlinksIt) {
  const std::wstring root = scratch_ / L"linked";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  WriteWholeFile(root + L"\\precious.txt", "keep");
  FakeFileSystemApi api;
  api.reparse_points.insert(root);
  WindowsFileManager manager(api, false, cache_);
  // The root itself is a link, so DeleteByAge returns the result of RemoveFolder without listing
  // anything; here that is false, since the folder holds a file.
  EXPECT_FALSE(manager.DeleteByAge(U8(root), 0, kAll));  // the non-empty stand-in stays
  EXPECT_TRUE(api.listed.empty());
  EXPECT_EQ(api.removed_folders, std::vector<std::wstring>{root});
  EXPECT_TRUE(Exists(root + L"\\precious.txt"));
}

TEST_F(WindowsFileManagerTest, GetSize) {
  const std::wstring folder = scratch_ / L"sized";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((folder + L"\\deep").c_str(), nullptr));
  WriteWholeFile(folder + L"\\a.bin", std::string(1000, 'a'));
  WriteWholeFile(folder + L"\\deep\\b.bin", std::string(234, 'b'));
  WriteWholeFile(folder + L"\\deep\\empty.bin", "");
  EXPECT_EQ(manager_.GetSize(U8(folder + L"\\a.bin")), 1000u);
  // 1000 + 234 + 0 bytes, summed through SizeBelow over the whole tree.
  EXPECT_EQ(manager_.GetSize(U8(folder)), 1234u);
  // AttributesEx fails on a missing path, which gives 0.
  EXPECT_EQ(manager_.GetSize(U8(scratch_ / L"missing")), 0u);

  FakeFileSystemApi api;
  api.reparse_points.insert(folder + L"\\deep");
  WindowsFileManager manager(api, false, cache_);
  // SizeBelow skips a folder whose listed attributes mark a reparse point, so the 234 bytes under
  // deep drop out.
  EXPECT_EQ(manager.GetSize(U8(folder)), 1000u);  // a linked folder is not followed
}

TEST_F(WindowsFileManagerTest, CreateFolderCreatesMissingParents) {
  const std::wstring parent = scratch_ / L"a\\b\\c";
  // EnsureFolder climbs to the first parent that exists, then creates a, a\b and a\b\c on the way
  // back down, and the named folder last.
  EXPECT_TRUE(manager_.CreateFolder(U8(parent), "23-05-2026"));
  EXPECT_TRUE(Exists(parent + L"\\23-05-2026"));
  // A second call succeeds because MakeFolder fails with ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(manager_.CreateFolder(U8(parent), "23-05-2026"));  // already there
  EXPECT_TRUE(manager_.CreateFolder(scratch_.utf8(), "\xC3\xA9t\xC3\xA9"));
  EXPECT_TRUE(Exists(scratch_ / L"\u00E9t\u00E9"));
  WriteWholeFile(scratch_ / L"plain.txt", "x");
  // The parent is a file, so creating a folder inside it fails with an error other than
  // ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(manager_.CreateFolder(U8(scratch_ / L"plain.txt"), "sub"));
}

// Records every path the manager hands to the file system and answers nothing.
class PathRecordingApi : public FileSystemApi {
 public:
  std::vector<std::wstring> paths;
  // Each override records the path through a comma expression and then reports failure
  // (ShellDelete reports 0), so a single recorded path is enough to show a call slipped through.
  BOOL MakeFolder(const std::wstring& p) override { return Record(p), FALSE; }
  DWORD Attributes(const std::wstring& p) override {
    Record(p);
    return INVALID_FILE_ATTRIBUTES;
  }
  BOOL AttributesEx(const std::wstring& p, WIN32_FILE_ATTRIBUTE_DATA&) override {
    return Record(p), FALSE;
  }
  bool List(const std::wstring& p, std::vector<win::FolderEntry>&) override {
    return Record(p), false;
  }
  int ShellDelete(const std::wstring& p) override { return Record(p), 0; }
  BOOL RemoveFolder(const std::wstring& p) override { return Record(p), FALSE; }

 private:
  void Record(const std::wstring& p) { paths.push_back(p); }
};

// An empty or relative name would be taken against the current folder or drive: "" lists
// "\*", the root of the current drive, where a deletion by age would walk everything.
TEST_F(WindowsFileManagerTest, EmptyOrRelativeFolderNamesAreRefusedBeforeAnyCall) {
  PathRecordingApi api;
  WindowsFileManager manager(api, false, cache_);
  // "C:" is too short, "C:drive" lacks a separator after the colon, and a single leading separator
  // is not a network path, so IsFullPath rejects all of them.
  for (const char* name : {"", "relative", "sub\\folder", "\\rooted", "/rooted", "C:", "C:drive"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(manager.DeleteByAge(name, 0, kAll));
    EXPECT_EQ(manager.ListFolder(name), nullptr);
    EXPECT_EQ(manager.GetSize(name), 0u);
    EXPECT_FALSE(manager.CreateFolder(name, "dated"));
    EXPECT_FALSE(manager.DeletePath(name));
  }
  // An empty name is refused together with the parent check, before EnsureFolder runs.
  EXPECT_FALSE(manager.CreateFolder("C:\\full", ""));
  // The streamed front() is evaluated only when the expectation fails, that is, when paths is not
  // empty.
  EXPECT_TRUE(api.paths.empty()) << Narrow(api.paths.front());

  // Full paths, drive or network, reach the file system.
  manager.GetSize("C:\\full");
  manager.GetSize("c:/full");
  manager.GetSize("\\\\server\\share");
  // Lower-case drives, forward slashes and network shares all pass; each GetSize makes a single
  // AttributesEx call, which fails here, so exactly three paths are recorded.
  EXPECT_EQ(api.paths.size(), 3u);
}

TEST_F(WindowsFileManagerTest, ListFolderSortsNumericNamesLast) {
  const std::wstring folder = scratch_ / L"list";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  for (const wchar_t* name : {L"10", L"9", L"b.txt", L"a", L"0002", L"Z", L"100"}) {
    WriteWholeFile(folder + L"\\" + name, "");
  }
  ASSERT_TRUE(::CreateDirectoryW((folder + L"\\3").c_str(), nullptr));
  auto names = manager_.ListFolder(U8(folder));
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (unsigned i = 0; i < names->size(); ++i) got.push_back(names->at(i).str());
  // The expected order puts non-numeric names first, upper case before lower, then numeric names
  // by value, with "0002" as 2. Folders are listed by name just like files.
  EXPECT_EQ(got, (std::vector<std::string>{"Z", "a", "b.txt", "0002", "3", "9", "10", "100"}));

  // A folder that cannot be listed gives nullptr, while an empty one gives an empty, non-null
  // list.
  EXPECT_EQ(manager_.ListFolder(U8(scratch_ / L"missing")), nullptr);
  const std::wstring empty = scratch_ / L"empty";
  ASSERT_TRUE(::CreateDirectoryW(empty.c_str(), nullptr));
  auto none = manager_.ListFolder(U8(empty));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->size(), 0u);
}

FakeFileSystemApi FoldersApi() {
  FakeFileSystemApi api;
  api.fake_known_folders = true;
  // Keys are the bare CSIDL values; the fake answers from this map.
  api.known_folders[CSIDL_APPDATA] = L"C:\\Users\\u\\Roaming";
  api.known_folders[CSIDL_LOCAL_APPDATA] = L"C:\\Users\\u\\Local";
  return api;
}

TEST_F(WindowsFileManagerTest, FolderSlotsWithTheFlagBothWays) {
  for (bool local : {false, true}) {
    FakeFileSystemApi api = FoldersApi();
    FolderCache cache;
    WindowsFileManager manager(api, local, cache);
    // Only PlayerDataFolder depends on the flag; the separator and the three roaming slots are the
    // same both ways.
    EXPECT_EQ(manager.PathSeparator(), "\\");
    EXPECT_EQ(manager.AssetCacheFolder(), "C:\\Users\\u\\Roaming\\Velmont\\Brivo Player\\AssetCache");
    EXPECT_EQ(manager.VBCacheFolder(), "C:\\Users\\u\\Roaming\\Velmont\\Brivo Player\\VBCache");
    EXPECT_EQ(manager.VPSPrivateDataFolder(),
              "C:\\Users\\u\\Roaming\\Velmont\\Brivo Player\\VPSPrivateData2");
    EXPECT_EQ(manager.PlayerDataFolder(), local ? "C:\\Users\\u\\Local\\Tessaline\\Brivo Player"
                                                : "C:\\Users\\u\\Roaming\\Tessaline\\Brivo Player");
  }
}

TEST_F(WindowsFileManagerTest, RealFolderSlots) {
  // The real known folders are expected to match these environment variables.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  const wchar_t* local_appdata = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(appdata, nullptr);
  ASSERT_NE(local_appdata, nullptr);
  FolderCache roaming_cache;
  WindowsFileManager roaming(real_, false, roaming_cache);
  EXPECT_EQ(roaming.PlayerDataFolder(), Narrow(appdata) + "\\Tessaline\\Brivo Player");
  EXPECT_EQ(roaming.AssetCacheFolder(), Narrow(appdata) + "\\Velmont\\Brivo Player\\AssetCache");
  FolderCache local_cache;
  WindowsFileManager local(real_, true, local_cache);
  EXPECT_EQ(local.PlayerDataFolder(), Narrow(local_appdata) + "\\Tessaline\\Brivo Player");
}

TEST_F(WindowsFileManagerTest, PlayerDataFolderFallsBackToShellFolderValues) {
  struct Case {
    bool local;
    std::map<std::string, std::string> values;
    std::string expected;
  };
  // One trailing separator of either kind is dropped, and only the value matching the flag is
  // read. With no value the result is empty rather than a bare tail.
  const Case cases[] = {
      {true, {{"Local AppData", "C:\\Old\\Local\\"}}, "C:\\Old\\Local\\Tessaline\\Brivo Player"},
      {false, {{"AppData", "C:\\Old\\Roaming/"}}, "C:\\Old\\Roaming\\Tessaline\\Brivo Player"},
      {false, {{"AppData", "C:\\Old\\Roaming"}}, "C:\\Old\\Roaming\\Tessaline\\Brivo Player"},
      {false, {{"AppData", "C:\\Old\\\\"}}, "C:\\Old\\\\Tessaline\\Brivo Player"},  // one only
      {true, {{"AppData", "C:\\Old\\Roaming"}}, ""},   // the other value does not count
      {false, {}, ""},                                 // never relative to a drive root
  };
  for (const Case& c : cases) {
    FakeFileSystemApi api;
    api.fake_known_folders = true;  // every known folder fails
    api.fake_shell_folders = true;
    api.shell_folders = c.values;
    FolderCache cache;
    WindowsFileManager manager(api, c.local, cache);
    EXPECT_EQ(manager.PlayerDataFolder(), c.expected);
  }
}

TEST_F(WindowsFileManagerTest, FolderSlotsAreKeptOnceKnown) {
  FakeFileSystemApi api = FoldersApi();
  FolderCache cache;
  WindowsFileManager first(api, false, cache);
  WindowsFileManager second(api, true, cache);
  // This fills player_data in the shared cache, using the first manager's flag.
  EXPECT_EQ(first.PlayerDataFolder(), "C:\\Users\\u\\Roaming\\Tessaline\\Brivo Player");
  api.known_folders[CSIDL_APPDATA] = L"D:\\elsewhere";
  // The first computation's flag and folders decide for the rest of the process.
  EXPECT_EQ(second.PlayerDataFolder(), "C:\\Users\\u\\Roaming\\Tessaline\\Brivo Player");
  EXPECT_EQ(first.PlayerDataFolder(), "C:\\Users\\u\\Roaming\\Tessaline\\Brivo Player");
  EXPECT_EQ(api.known_folder_calls, 1);
  // asset_cache was still empty, so it is computed now from the changed roaming folder, then kept
  // even after the next change.
  EXPECT_EQ(second.AssetCacheFolder(), "D:\\elsewhere\\Velmont\\Brivo Player\\AssetCache");
  EXPECT_EQ(api.known_folder_calls, 2);
  api.known_folders[CSIDL_APPDATA] = L"E:\\later";
  EXPECT_EQ(first.AssetCacheFolder(), "D:\\elsewhere\\Velmont\\Brivo Player\\AssetCache");
  EXPECT_EQ(api.known_folder_calls, 2);
}

TEST_F(WindowsFileManagerTest, AnEmptyFolderResultIsComputedAgain) {
  FakeFileSystemApi api;
  api.fake_known_folders = true;
  FolderCache cache;
  WindowsFileManager manager(api, false, cache);
  EXPECT_EQ(manager.VBCacheFolder(), "");
  api.known_folders[CSIDL_APPDATA] = L"C:\\R";
  // CachedSlot computes again while the slot is empty, so a failed lookup is retried on the next
  // call rather than kept.
  EXPECT_EQ(manager.VBCacheFolder(), "C:\\R\\Velmont\\Brivo Player\\VBCache");
}

}  // namespace
}  // namespace SASM
