// DownloadAndVerify and LaunchInstaller with the real file system, crypt32 and process
// creation; the package bytes come from a scripted request (the live download is tested
// against the update stand-in).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shared/win32/utf.h"
#include "update/core/testing/fake_https.h"
#include "update/core/testing/fakes.h"
#include "update/win/file_digest_win.h"
#include "update/win/test_pki.h"
#include "update/win/test_support.h"
#include "update/win/update_adapters_win.h"

namespace brivo::update::win {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;
using testing::ScratchFolder;
using testing::TestPkiFile;
using testing::WriteFileBytes;
using update::testing::FakeHttpsFactory;
using update::testing::FakeRegistry;
using update::testing::RecordingLog;

// Runs the test inside its own current directory, where the installer file is written.
class InFolder {
 public:
  // Saves the current directory before changing it, so the destructor can put it back.
  explicit InFolder(const std::string& folder) {
    wchar_t old[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, old);
    old_ = old;
    ::SetCurrentDirectoryW(brivo::win::Widen(folder).c_str());
  }
  // Restores the directory before the scratch folder is removed, because DownloadWin declares
  // scratch before in_folder and members are destroyed in reverse order.
  ~InFolder() { ::SetCurrentDirectoryW(old_.c_str()); }

 private:
  std::wstring old_;
};

// Splits bytes into consecutive pieces of size bytes, the last one shorter. For example, 10000
// bytes with size 4096 give 4096, 4096 and 1808, and empty input gives no pieces.
std::vector<std::string> Chunks(const std::string& bytes, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < bytes.size(); i += size) out.push_back(bytes.substr(i, size));
  return out;
}

// GUID-named folders in the temporary-files folder.
int GuidFolders() {
  // Counts directories in the temporary-files folder whose name starts with '{'. Tests take this
  // count before and after a download, so a folder left behind shows as an increase.
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(temp)) {
    const auto name = e.path().filename().wstring();
    if (e.is_directory() && !name.empty() && name.front() == L'{') ++n;
  }
  return n;
}

// Every GUID request fails, which drives the download onto its fallback for the unique temporary
// name.
class NoGuid : public GuidApi {
 public:
  bool NewGuid(std::string&) override { return false; }
};

struct DownloadWin : ::testing::Test {
  // in_folder is built from scratch.path(), which works only because scratch is declared, and so
  // constructed, first.
  DownloadWin() : in_folder(scratch.path()) {
    rec.log.SetVerbose(true);
    FakeRegistry none;
    flavour = MakePlayerFlavour(none, kPlugin, 32, 33, {}, {});
  }
  // Feeds the named test package in 4096-byte chunks through the scripted request. It then runs
  // the real download system and the crypt32 verifier, anchored at the test trust anchor, against
  // host "localhost".
  DownloadResult Run(const char* package, GuidApi& guid_api) {
    // The script is reset on each call, so chunks left over from a previous package in a loop
    // cannot reach the next one.
    https.script = {};
    const auto chunks = Chunks(ReadFileBytes(TestPkiFile(package)), 4096);
    https.script.chunks.assign(chunks.begin(), chunks.end());
    WinDownloadSystem files(guid_api);
    Crypt32PackageVerifier verifier(TestTrustAnchor());
    return DownloadAndVerify(flavour, DownloadDeps{https, "localhost", files, verifier, rec.log});
  }
  ScratchFolder scratch;
  InFolder in_folder;
  RecordingLog rec;
  PlayerFlavour flavour;
  FakeHttpsFactory https;
  // The ordinary GuidApi, used wherever a test does not pass NoGuid instead.
  GuidApi guids;
};

TEST_F(DownloadWin, AVerifiedPackageBecomesTheInstallerFileAndTheTemporaryFolderGoes) {
  const int before = GuidFolders();
  // A stale installer is written first, so the test also shows that a verified package replaces
  // it.
  WriteFileBytes(scratch.File("BrivoPlayerInstaller.exe"), "an earlier installer");
  const DownloadResult r = Run("good.p7", guids);
  ASSERT_TRUE(r.ok) << r.system_error;
  const std::string expected = scratch.File("BrivoPlayerInstaller.exe");
  // Compared without regard to case, since the path returned and the scratch path may spell the
  // same Windows path in different case.
  EXPECT_TRUE(std::equal(r.installer_path.begin(), r.installer_path.end(), expected.begin(),
                         expected.end(),
                         [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      << r.installer_path;
  EXPECT_EQ(ReadFileBytes(scratch.File("BrivoPlayerInstaller.exe")),
            ReadFileBytes(TestPkiFile("content.bin")));
  EXPECT_EQ(GuidFolders(), before);
  // A successful download logs only the single 1601 entry, with no warning or error.
  EXPECT_THAT(rec.Entries(), ::testing::ElementsAre("[info] 1601"));
}

// Each refused package logs exactly two entries, the 1217 error second. The earlier installer must
// keep its bytes every time, so a refused package never overwrites it.
TEST_F(DownloadWin, RefusedPackagesWrite1217AndNothingElse) {
  WriteFileBytes(scratch.File("BrivoPlayerInstaller.exe"), "an earlier installer");
  for (const char* package : {"otherroot.p7", "expired.p7", "tampered.p7", "errorpage.p7",
                              "empty.p7", "nointer.p7", "detached.p7", "detachednoattr.p7"}) {
    SCOPED_TRACE(package);
    // Clears what the log recorded, so each package's count of two entries starts fresh.
    rec.file.appends.clear();
    const DownloadResult r = Run(package, guids);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(rec.Entries().size(), 2u);
    EXPECT_THAT(rec.Entries()[1], ::testing::StartsWith("[error] 1217 "));
    EXPECT_EQ(ReadFileBytes(scratch.File("BrivoPlayerInstaller.exe")), "an earlier installer");
  }
}

// A server that sends without end: the body is refused once it would pass the bound, as a
// failed download, and the temporary folder and file are gone from the real file system.
TEST_F(DownloadWin, AnEndlessPackageIsRefusedAtItsBoundAndLeavesNoTemporaryFolder) {
  const int before = GuidFolders();
  WriteFileBytes(scratch.File("BrivoPlayerInstaller.exe"), "an earlier installer");
  https.script = {};
  // One leading chunk, then 8192-byte chunks without end.
  https.script.chunks = {"SIGNED:"};
  https.script.endless_chunk = 8192;
  WinDownloadSystem files(guids);
  Crypt32PackageVerifier verifier(TestTrustAnchor());
  DownloadDeps deps{https, "localhost", files, verifier, rec.log};
  // A bound of 1 MiB, 1048576 bytes, which equals 128 of the endless 8192-byte chunks.
  deps.package_size_limit = 1 << 20;
  const DownloadResult r = DownloadAndVerify(flavour, deps);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.system_error, kErrorFileTooLarge);
  EXPECT_THAT(rec.Entries(), ::testing::ElementsAre("[info] 1601", "[error] 1307 223"));
  // At most the bound is served, which shows the download stops at the bound rather than draining
  // the server.
  EXPECT_LE(https.script.endless_served, std::uint64_t{1} << 20);
  EXPECT_EQ(GuidFolders(), before);
  EXPECT_EQ(ReadFileBytes(scratch.File("BrivoPlayerInstaller.exe")), "an earlier installer");
}

// A file of the given size without writing its bytes (its end set, nothing written).
bool MakeFileOfSize(const std::string& path, std::uint64_t size) {
  // CREATE_ALWAYS creates the file or empties an existing one. Moving the pointer to size and
  // calling SetEndOfFile then extends it without writing any bytes, so a file over 4 GiB is made
  // quickly.
  HANDLE file = ::CreateFileW(brivo::win::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // Both calls must succeed, and the handle is closed either way.
  const bool ok = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return ok;
}

// The read-back takes the file's 64-bit size: a file of 4 GiB and one byte is not read as
// its low 32 bits (one byte), and no file over the bound is read at all.
TEST(DownloadSystemWin, TheReadBackTakesTheWhole64BitSizeAndKeepsToTheBound) {
  ScratchFolder scratch;
  GuidApi guids;
  WinDownloadSystem files(guids);
  const std::string small = scratch.File("small.bin");
  ASSERT_TRUE(WriteFileBytes(small, "0123456789"));
  // A bound equal to the file size still reads it, while a bound one byte smaller (9) gives an
  // empty result.
  EXPECT_EQ(files.ReadWholeFile(small, 10), "0123456789");
  EXPECT_EQ(files.ReadWholeFile(small, 9), "");
  const std::string huge = scratch.File("huge.bin");
  // 2^32 + 1 is 4294967297 bytes, whose low 32 bits hold only 1.
  ASSERT_TRUE(MakeFileOfSize(huge, (std::uint64_t{1} << 32) + 1));
  EXPECT_EQ(files.ReadWholeFile(huge, DefaultPackageSizeLimit()), "");
  // Unbounded, the shipped 32-bit program still cannot hold it: empty, nothing thrown.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(files.ReadWholeFile(huge, UINT64_MAX), "");
  }
  ::DeleteFileW(brivo::win::Widen(huge).c_str());
}

// Without a GUID the download still succeeds, adding only the 1426 warning after 1601.
TEST_F(DownloadWin, WithoutAGuidTheUniqueTemporaryNameIsTheFolder) {
  NoGuid no_guid;
  const DownloadResult r = Run("good.p7", no_guid);
  ASSERT_TRUE(r.ok) << r.system_error;
  EXPECT_THAT(rec.Entries(), ::testing::ElementsAre("[info] 1601", "[warning] 1426"));
}

// Splits each line at its first '=', so a value may itself contain '='. Lines with no '=' are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadResult(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

bool WaitForFile(const std::string& path) {
  // 600 polls of 50 ms each.
  for (int i = 0; i < 600; ++i) {  // bounded: 30 s
    // The file counts as complete once it holds "sha256=" and ends in a newline. The find succeeds
    // only on non-empty text, so back() is never called on an empty string.
    if (FileExists(path) && ReadFileBytes(path).find("sha256=") != std::string::npos &&
        ReadFileBytes(path).back() == '\n') {
      return true;
    }
    ::Sleep(50);
  }
  return false;
}

TEST_F(DownloadWin, TheStartedInstallerIsTheVerifiedFileByItsFullPath) {
  const std::string result = scratch.File("stub-result.txt");
  ::SetEnvironmentVariableW(L"BRIVO_STUB_RESULT", brivo::win::Widen(result).c_str());
  for (bool patch : {false, true}) {
    SCOPED_TRACE(patch);
    ::DeleteFileW(brivo::win::Widen(result).c_str());
    flavour.patch_applicable = patch;
    if (patch) {
      ASSERT_TRUE(SetPatchPackagePath(flavour, "p1"));
    }
    https.script = {};
    const auto chunks = Chunks(ReadFileBytes(TestPkiFile("good.p7")), 4096);
    https.script.chunks.assign(chunks.begin(), chunks.end());
    WinDownloadSystem files(guids);
    Crypt32PackageVerifier verifier(TestTrustAnchor());
    WinProcessLauncher launcher;
    PackageUpdater updater(DownloadDeps{https, "localhost", files, verifier, rec.log}, launcher);
    const UpdateResult r = updater.UpdateFlavour(flavour);
    ASSERT_TRUE(r.ok) << r.system_error;
    ASSERT_TRUE(WaitForFile(result));
    const auto fields = ReadResult(result);
    // The canonical full path of the written installer, compared with the module the stub reports,
    // ignoring case.
    std::string written = brivo::win::Narrow(
        std::filesystem::canonical(brivo::win::Widen(scratch.File("BrivoPlayerInstaller.exe")))
            .wstring());
    std::string module = fields.at("module");
    const auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      return s;
    };
    EXPECT_EQ(lower(module), lower(written));
    // The command line quotes the installer path, and the number after -iv differs between a full
    // package and a patch.
    EXPECT_EQ(lower(fields.at("command_line")),
              lower("\"" + scratch.File("BrivoPlayerInstaller.exe") + "\" -install -iv " +
                    (patch ? "11" : "9")));
    std::string digest;
    DigestFailure failure;
    // The digest of the verified content, which the stub's own digest of its module must equal.
    ASSERT_TRUE(HashFile(TestPkiFile("content.bin"), false, digest, failure));
    EXPECT_EQ(fields.at("sha256"), digest);
  }
  ::SetEnvironmentVariableW(L"BRIVO_STUB_RESULT", nullptr);
  // Wait for the stub to have ended so the folder can go.
  EXPECT_THAT(rec.Entries(), ::testing::Contains("[info] 1602"));
}

// A missing installer fails with system error 2, ERROR_FILE_NOT_FOUND, and that same number is
// logged after 1218.
TEST(LaunchWin, AMissingInstallerIs1218) {
  RecordingLog rec;
  WinProcessLauncher launcher;
  ScratchFolder scratch;
  const UpdateResult r =
      LaunchInstaller(launcher, rec.log, scratch.File("BrivoPlayerInstaller.exe"), false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.system_error, 2u);
  EXPECT_THAT(rec.Entries(), ::testing::ElementsAre("[error] 1218 2"));
}

}  // namespace
}  // namespace brivo::update::win
