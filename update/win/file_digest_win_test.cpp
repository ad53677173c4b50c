#include "update/win/file_digest_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "update/core/testing/fakes.h"
#include "update/win/machine_facts_win.h"
#include "update/win/test_support.h"

namespace brivo::update::win {
namespace {

using testing::PatternBytes;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// Expected values from sha256sum over the same bytes.
struct DigestCase {
  const char* name;
  std::string content;
  const char* sha256;
};

TEST(HashFile, MatchesSha256sum) {
  const DigestCase cases[] = {
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"1000 bytes", PatternBytes(1000),
       "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba"},
      {"three chunks exactly", PatternBytes(3 * 1024),
       "d05cde43b5bd0fec47ae14acd02fad68668b72b3b44eb874570e2923fd438723"},
      {"5 MB", PatternBytes(5 * 1024 * 1024),
       "6a7b48e6ada4dd3899bb09f0fa2b91cdc155d51f7f560183503f1ac6afb05101"},
  };
  ScratchFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(c.name);
    ASSERT_TRUE(WriteFileBytes(path, c.content));
    for (bool redirect : {false, true}) {
      std::string digest;
      DigestFailure failure;
      ASSERT_TRUE(HashFile(path, redirect, digest, failure))
          << failure.code << " " << failure.system_error;
      EXPECT_EQ(digest, c.sha256);
    }
  }
}

TEST(HashFile, MissingFileIs1151AndEmptyFileIs1152WithTheBufferUntouched) {
  ScratchFolder folder;
  std::string digest = "untouched";
  DigestFailure failure;
  EXPECT_FALSE(HashFile(folder.File("missing.ocx"), false, digest, failure));
  EXPECT_EQ(failure.code, 1151);
  EXPECT_EQ(failure.system_error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(digest, "untouched");

  ASSERT_TRUE(WriteFileBytes(folder.File("empty.ocx"), ""));
  EXPECT_FALSE(HashFile(folder.File("empty.ocx"), false, digest, failure));
  EXPECT_EQ(failure.code, 1152);
  EXPECT_EQ(digest, "untouched");
}

TEST(HashFile, FileLockedAgainstReadersIs1151) {
  ScratchFolder folder;
  const std::string path = folder.File("locked.ocx");
  ASSERT_TRUE(WriteFileBytes(path, "abc"));
  HANDLE exclusive = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  std::string digest;
  DigestFailure failure;
  EXPECT_FALSE(HashFile(path, false, digest, failure));
  EXPECT_EQ(failure.code, 1151);
  EXPECT_EQ(failure.system_error, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  ::CloseHandle(exclusive);
}

// i686 only: a WOW64 process asking for "C:\windows\system32\..." is led to syswow64 unless it
// switches redirection off, which the digest of the 64-bit player file does around its opening.
// The file here exists only in the 64-bit system folder. An x86_64 process has one view of the
// file system, so there is nothing to switch off and nothing to prove.
TEST(HashFile, RedirectionOffReachesAFileOnlyTheSixtyFourBitViewHas) {
#if defined(_WIN64)
  GTEST_SKIP() << "i686 (WOW64) only: an x86_64 process has no file-system redirection";
#else
  ASSERT_TRUE(IsWindows64Bit()) << "the i686 tests run as WOW64 processes of a win64 prefix";
  testing::SixtyFourBitSystemFile file("brivo_digest_64bit_view.ocx", "abc");
  ASSERT_TRUE(file.written());
  ASSERT_FALSE(testing::FileExists(file.path())) << "the redirected view must not have it";

  std::string digest;
  DigestFailure failure;
  EXPECT_FALSE(HashFile(file.path(), false, digest, failure));
  EXPECT_EQ(failure.code, 1151);
  ASSERT_TRUE(HashFile(file.path(), true, digest, failure))
      << failure.code << " " << failure.system_error;
  EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Switched back on at once: the file is out of this thread's sight again.
  EXPECT_FALSE(testing::FileExists(file.path()));
#endif
}

TEST(HashFile, WrapperLogsAFailureAsAWarning) {
  ScratchFolder folder;
  update::testing::RecordingLog r;
  r.log.SetVerbose(true);
  SystemFileHasher hasher;
  EXPECT_EQ(DigestOrWarn(hasher, r.log, folder.File("gone.ocx"), true), "");
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[warning] 1151 2"}));
}

}  // namespace
}  // namespace brivo::update::win
