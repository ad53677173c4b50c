/*
 * Tests the Windows settings storage against a real scratch folder, and through the fake
 * file-system API where a failure has to be injected. Reads must return bytes exactly, and a
 * replace must leave only the target file behind. Every failure before the move must keep the
 * original content. Only a sharing or access error on the move may lead to the rewrite in place,
 * and a failed rewrite must restore the old content. Several tests go through SettingsFile to
 * check Save against files it does not parse and against files held open by another handle.
 */
#include "shared/settings/win/windows_settings_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/settings/settings_file.h"
#include "shared/settings/win/testing/fake_file_system_api.h"
#include "shared/settings/win/testing/test_files.h"
#include "shared/win32/utf.h"

namespace SASM::win {
namespace {

using namespace std::string_literals;
using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

// Lists the folder's entry names without "." and "..", so a test can assert that no temporary file
// is left beside tvs.cfg.
std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<FolderEntry> entries;
  FileSystemApi().List(folder, entries);
  std::vector<std::wstring> names;
  for (const FolderEntry& e : entries) {
    if (e.name != L"." && e.name != L"..") names.push_back(e.name);
  }
  return names;
}

// Each test gets its own scratch folder; file_ is the target path in it and path_ is the same path
// in UTF-8, the form Read and Replace take.
class WindowsSettingsStorageTest : public ::testing::Test {
 protected:
  ScratchFolder folder_{L"storage"};
  std::wstring file_ = folder_ / L"tvs.cfg";
  std::string path_ = brivo::win::Narrow(file_);
};

TEST_F(WindowsSettingsStorageTest, ReadsBytesExactlyOrReportsMissing) {
  WindowsSettingsStorage storage;
  std::string bytes;
  // Read reports kMissing both for an absent file and, on the next line, for a path whose folder
  // does not exist.
  EXPECT_EQ(storage.Read(path_, bytes), SettingsStorage::ReadResult::kMissing);
  EXPECT_EQ(storage.Read(folder_.utf8() + "\\no\\tvs.cfg", bytes),
            SettingsStorage::ReadResult::kMissing);
  // The content mixes a byte order mark, CR LF and a lone CR, an embedded NUL (kept by the s
  // suffix) and 40000 more bytes. A read that stops at a NUL, translates line ends or reads one
  // fixed block would not match.
  const std::string content = "\xEF\xBB\xBF" "a=1\r\n\0b=2\r"s + std::string(40000, 'z');
  WriteWholeFile(file_, content);
  ASSERT_EQ(storage.Read(path_, bytes), SettingsStorage::ReadResult::kRead);
  EXPECT_EQ(bytes, content);
}

TEST_F(WindowsSettingsStorageTest, ReplaceWritesExactBytesAndLeavesNoTemporaryFile) {
  WindowsSettingsStorage storage;
  ASSERT_TRUE(storage.Replace(path_, "a=1\r\n"));
  EXPECT_EQ(ReadWholeFile(file_), "a=1\r\n");
  ASSERT_TRUE(storage.Replace(path_, "b=2\r\n"));
  EXPECT_EQ(ReadWholeFile(file_), "b=2\r\n");
  // After two replaces only tvs.cfg remains, so the temporary sibling was moved over the target
  // both times.
  EXPECT_EQ(Names(folder_.path()), std::vector<std::wstring>{L"tvs.cfg"});
}

TEST_F(WindowsSettingsStorageTest, OriginalStaysWholeUntilTheOneStepReplace) {
  WriteWholeFile(file_, "old=1\r\n");
  FakeFileSystemApi api;
  WindowsSettingsStorage storage(api);
  ASSERT_TRUE(storage.Replace(path_, "new=2\r\n"));
  // The fake records the target and its content just before the move; "old=1\r\n" there shows the
  // original was untouched while the temporary file was written and flushed.
  EXPECT_EQ(api.target_before_move, file_);
  EXPECT_EQ(api.target_content_before_move, "old=1\r\n");
  EXPECT_EQ(ReadWholeFile(file_), "new=2\r\n");
}

TEST_F(WindowsSettingsStorageTest, FailuresAfterOpeningKeepTheOriginalAndRemoveTheTemporary) {
  struct Case {
    const char* name;
    int fail_write_call;
    bool short_write;
    bool fail_flush;
    bool fail_move;
  };
  // fail_write_call 1 fails the first write, the temporary file's. ERROR_DISK_FULL on the move is
  // not an error that leads to the rewrite in place, so that case must fail as well.
  const Case cases[] = {
      {"disk full on write", 1, false, false, false},
      {"short write", 0, true, false, false},
      {"flush fails", 0, false, true, false},
      {"move fails (disk full)", 0, false, false, true},
  };
  for (const Case& c : cases) {
    // The original is written again for each case, so one case's outcome cannot carry into the
    // next.
    WriteWholeFile(file_, "keep=1\r\n");
    FakeFileSystemApi api;
    api.fail_write_call = c.fail_write_call;
    api.short_write = c.short_write;
    api.fail_flush = c.fail_flush;
    api.fail_move = c.fail_move;
    api.move_error = ERROR_DISK_FULL;
    WindowsSettingsStorage storage(api);
    EXPECT_FALSE(storage.Replace(path_, "replacement=2\r\n")) << c.name;
    EXPECT_EQ(ReadWholeFile(file_), "keep=1\r\n") << c.name;
    EXPECT_EQ(Names(folder_.path()), std::vector<std::wstring>{L"tvs.cfg"}) << c.name;
  }
}

TEST_F(WindowsSettingsStorageTest, ReplaceNeverCreatesTheFolder) {
  WindowsSettingsStorage storage;
  const std::wstring missing = folder_ / L"Brivo";
  EXPECT_FALSE(storage.Replace(brivo::win::Narrow(missing) + "\\tvs.cfg", "a=1\r\n"));
  // Replace into a missing subfolder fails, and the subfolder is still absent afterwards.
  EXPECT_FALSE(testing::Exists(missing));
}

TEST_F(WindowsSettingsStorageTest, SaveLeavesUnparsedFilesAsTheyWere) {
  // Set is accepted in memory for each of these contents, which SettingsFile does not parse, but
  // Save refuses and the file keeps its exact bytes.
  const std::string contents[] = {"\xFF\xFE" "a\0=\0" "1\0\r\0\n\0"s, "a=1", "k"};
  for (const std::string& before : contents) {
    WriteWholeFile(file_, before);
    WindowsSettingsStorage storage;
    SettingsFile file(path_, storage);
    ASSERT_TRUE(file.Set("DisableAnalytics", "1"));
    EXPECT_FALSE(file.Save());
    EXPECT_EQ(ReadWholeFile(file_), before);
  }
}

TEST_F(WindowsSettingsStorageTest, SaveDropsTheByteOrderMarkAndWritesCrLf) {
  WriteWholeFile(file_, "\xEF\xBB\xBF" "a=1\nb=2\ra=3\n");
  WindowsSettingsStorage storage;
  SettingsFile file(path_, storage);
  ASSERT_TRUE(file.Set("c", "4"));
  ASSERT_TRUE(file.Save());
  // The mark is dropped, LF and lone CR lines come back as CR LF, and of the two entries for a
  // only the last one stays, in its own place after b.
  EXPECT_EQ(ReadWholeFile(file_), "b=2\r\na=3\r\nc=4\r\n");
}

TEST_F(WindowsSettingsStorageTest, AnOpenFileCannotBeReplacedButStaysWhole) {
  WriteWholeFile(file_, "a=1\r\n");
  // Another program holds the file open without sharing: the move must fail, not truncate.
  HANDLE held = ::CreateFileW(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WindowsSettingsStorage storage;
  // The storage is real, so the move meets the handle shared with no one; Replace returns false,
  // the content stays "a=1\r\n" and no temporary file remains.
  const bool replaced = storage.Replace(path_, "b=2\r\n");
  ::CloseHandle(held);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(ReadWholeFile(file_), "a=1\r\n");
  EXPECT_EQ(Names(folder_.path()), std::vector<std::wstring>{L"tvs.cfg"});
}

TEST_F(WindowsSettingsStorageTest, AFileHeldOpenLikeFopenIsRewrittenInPlace) {
  WriteWholeFile(file_, "a=1\r\nlonger=than the new content\r\n");
  // The C runtime's fopen shares reading and writing but not deletion: no rename over it.
  HANDLE held = ::CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WindowsSettingsStorage storage;
  SettingsFile file(path_, storage);
  ASSERT_TRUE(file.Set("AnalyticsUserChoice", "1"));
  // The result is checked only after the handle is closed, so a failed expectation cannot leave
  // the handle open.
  const bool saved = file.Save();
  ::CloseHandle(held);
  EXPECT_TRUE(saved);
  // The two old entries followed by the new one, and no temporary file, show the rewrite in place
  // ran past a handle shared for reading and writing.
  EXPECT_EQ(ReadWholeFile(file_), "a=1\r\nlonger=than the new content\r\nAnalyticsUserChoice=1\r\n");
  EXPECT_EQ(Names(folder_.path()), std::vector<std::wstring>{L"tvs.cfg"});
}

TEST_F(WindowsSettingsStorageTest, OnlyASharingOrAccessErrorLeadsToTheInPlaceRewrite) {
  const struct {
    DWORD error;
    bool rewritten;
  } cases[] = {{ERROR_ACCESS_DENIED, true}, {ERROR_SHARING_VIOLATION, true},
               {ERROR_DISK_FULL, false}, {ERROR_NOT_SAME_DEVICE, false}};
  for (const auto& c : cases) {
    // The old content is longer than "new=2\r\n", so a rewrite that did not truncate would leave
    // old bytes after the new ones.
    WriteWholeFile(file_, "old=1\r\nlonger=than the new content\r\n");
    FakeFileSystemApi api;
    api.fail_move = true;
    api.move_error = c.error;
    WindowsSettingsStorage storage(api);
    EXPECT_EQ(storage.Replace(path_, "new=2\r\n"), c.rewritten) << c.error;
    EXPECT_EQ(ReadWholeFile(file_), c.rewritten ? "new=2\r\n" : "old=1\r\nlonger=than the new content\r\n")
        << c.error;
    EXPECT_EQ(Names(folder_.path()), std::vector<std::wstring>{L"tvs.cfg"}) << c.error;
  }
}

TEST_F(WindowsSettingsStorageTest, AFailedInPlaceRewriteWritesTheOldContentBack) {
  // The move fails as it does when a reader holds the file; then the write after the
  // truncation fails (call 1 wrote the temporary file, call 2 is the in-place write). The old
  // content must be back in full, not an empty file.
  const std::string old = "old=1\r\nlonger=than the new content\r\n";
  WriteWholeFile(file_, old);
  FakeFileSystemApi api;
  api.fail_move = true;
  api.move_error = ERROR_SHARING_VIOLATION;
  api.fail_write_call = 2;
  WindowsSettingsStorage storage(api);
  EXPECT_FALSE(storage.Replace(path_, "new=2\r\n"));
  EXPECT_EQ(ReadWholeFile(file_), old);
  EXPECT_EQ(Names(folder_.path()), std::vector<std::wstring>{L"tvs.cfg"});
}

}  // namespace
}  // namespace SASM::win
