/*
 * Drives DownloadAndVerify, LaunchInstaller and PackageUpdater against fake HTTPS, file-system,
 * verifier, launcher and stop objects. Each test checks the log entries, the files and folders
 * left behind, and the returned results. The fixture's members persist across loop iterations, so
 * each case first resets the parts of the fakes it changes. Failure cases are table-driven: each
 * names an operation for the fake to fail and the entry, error number and leftovers it must
 * produce. The size-bound and stop tests build their own DownloadDeps to set the limit or the stop
 * signal.
 */
#include "update/core/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "update/core/testing/fake_download.h"
#include "update/core/testing/fake_https.h"
#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

using ::testing::ElementsAre;
using testing::FakeFiles;
using testing::FakeHttpsFactory;
using testing::FakeLauncher;
using testing::FakeVerifier;
using testing::RecordingLog;

// Deterministic text: byte i is 'a' + i mod 26.
std::string PatternText(std::size_t size) {
  // Every byte depends on its index, so a dropped, repeated or reordered piece changes the
  // installer the later comparison sees.
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The full path the fake gives for the installer name. The launch tests expect it both as the
// application and, quoted, in the command line.
const std::string kInstaller = "C:\\windows\\system32\\BrivoPlayerInstaller.exe";
// The temporary folder built from the fake's temp path and GUID, with the trailing separator
// DownloadAndVerify appends.
const std::string kFolder = "C:\\t\\{0F0E0D0C-0B0A-0908-0706-050403020100}\\";

struct Download : ::testing::Test {
  // Verbose logging lets the info start entries appear in Entries(). The two pieces join to a
  // SIGNED: body, which the fake verifier accepts and strips, leaving MZ-installer as the content.
  Download() {
    rec.log.SetVerbose(true);
    FakeRegistry none;
    flavour = MakePlayerFlavour(none, kPlugin, 32, 33, {}, {});
    https.script.chunks = {"SIGNED:", "MZ-installer"};
  }
  DownloadResult Run() {
    // Uses the default stop signal and size limit, so these runs neither stop nor hit the bound.
    return DownloadAndVerify(flavour, DownloadDeps{https, "updates.test", files, verifier, rec.log});
  }
  using FakeRegistry = testing::FakeRegistry;
  RecordingLog rec;
  PlayerFlavour flavour;
  FakeHttpsFactory https;
  FakeFiles files;
  FakeVerifier verifier;
};

TEST_F(Download, FullPackageIsDownloadedVerifiedAndWrittenAndTheTemporaryFilesRemoved) {
  const DownloadResult r = Run();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.installer_path, kInstaller);
  EXPECT_EQ(files.files[kInstaller], "MZ-installer");
  EXPECT_EQ(https.script.path, "/pub/brivoplayer/update/current/sau/32/install/install_all_win_pl_sgn.z");
  EXPECT_EQ(https.script.user_agent, "Download Brivo Player Installer/1.0");
  EXPECT_EQ(https.script.host, "updates.test");
  EXPECT_THAT(files.folders, ElementsAre(kFolder));
  EXPECT_EQ(files.files.count(kFolder + "bpi.tmp"), 0u);  // deleted after the read-back
  EXPECT_THAT(verifier.seen, ElementsAre("SIGNED:MZ-installer"));
  // Only the start entry appears: a successful full run logs nothing else at info level or above.
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601"));
}

TEST_F(Download, PatchPackageAndStartEntries) {
  ASSERT_TRUE(SetPatchPackagePath(flavour, "p7"));
  flavour.patch_applicable = true;
  ASSERT_TRUE(Run().ok);
  EXPECT_EQ(https.script.path,
            "/pub/brivoplayer/update/current/sau/32/install/patch/p7/patch_all_win_pl_sgn.z");
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1637"));
  // The other two flavours, each with its full and patch start entry. The appends are cleared so
  // that front() is this run's start entry.
  const std::pair<int, std::pair<const char*, const char*>> starts[] = {
      {kActiveX, {"[info] 1600", "[info] 1636"}}, {kPepper, {"[info] 1635", "[info] 1638"}}};
  for (const auto& [id, entries] : starts) {
    for (bool patch : {false, true}) {
      rec.file.appends.clear();
      flavour.id = id;
      flavour.patch_applicable = patch;
      https.script.chunks = {"SIGNED:x"};
      Run();
      EXPECT_EQ(rec.Entries().front(), patch ? entries.second : entries.first);
    }
  }
}

TEST_F(Download, GuidFallbackUsesTheUniqueNameAsTheFolder) {
  // With no GUID, the unique file is created, deleted and its name reused as the folder, with
  // warning 1426 logged.
  files.guid_created = false;
  ASSERT_TRUE(Run().ok);
  EXPECT_THAT(files.folders, ElementsAre("C:\\t\\BPI1.tmp\\"));
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", "[warning] 1426"));

  rec.file.appends.clear();
  files.guid_created = true;
  files.guid.clear();  // created but not formatted
  https.script.chunks = {"SIGNED:x"};
  ASSERT_TRUE(Run().ok);
  // A GUID created but empty logs 1425 and then also takes the unique-name branch, hence both
  // warnings.
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", "[warning] 1425", "[warning] 1426"));
}

TEST_F(Download, FailuresTable) {
  struct Case {
    const char* fail;
    bool guid_created;
    std::string entry;  // the failure entry, without the error number
    bool installer_written;
  };
  // Cases follow the code's order. Only the installer-write failure leaves an installer, since
  // that file was created before the write failed and nothing removes it.
  const Case cases[] = {
      {"temp", true, "[error] 1201", false},
      {"unique", false, "[error] 1203", false},
      {"delete C:\\t\\BPI1.tmp", false, "[error] 1205", false},
      {"mkdir C:\\t\\{0F0E0D0C-0B0A-0908-0706-050403020100}\\", true, "[error] 1206", false},
      {"create C:\\t\\{0F0E0D0C-0B0A-0908-0706-050403020100}\\bpi.tmp", true, "[error] 1207",
       false},
      {"write C:\\t\\{0F0E0D0C-0B0A-0908-0706-050403020100}\\bpi.tmp", true, "[error] 1212",
       false},
      {"create C:\\windows\\system32\\BrivoPlayerInstaller.exe", true, "[error] 1215", false},
      {"write C:\\windows\\system32\\BrivoPlayerInstaller.exe", true, "[error] 1216", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    rec.file.appends.clear();
    // A fresh fake per case keeps files and folders from the previous case out of the counts.
    files = FakeFiles{};
    files.fail = c.fail;
    files.guid_created = c.guid_created;
    https.script.chunks = {"SIGNED:x"};
    const DownloadResult r = Run();
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(rec.Entries().empty());
    // The failure's entry is last and carries the fake's error number, which also becomes the
    // result's system_error.
    EXPECT_EQ(rec.Entries().back(), c.entry + " " + std::to_string(files.error));
    EXPECT_EQ(r.system_error, files.error);
    EXPECT_EQ(files.files.count(kInstaller) != 0, c.installer_written);
  }
}

TEST_F(Download, WarningsDoNotEndTheDownload) {
  // Each of these failures is only warned about. The run still succeeds, with exactly the start
  // entry and one warning.
  for (const std::string& fail : {"close " + kFolder + "bpi.tmp", "delete " + kFolder + "bpi.tmp",
                                 "rmdir " + kFolder, "close " + kInstaller}) {
    SCOPED_TRACE(fail);
    rec.file.appends.clear();
    files = FakeFiles{};
    files.fail = fail;
    https.script.chunks = {"SIGNED:x"};
    EXPECT_TRUE(Run().ok);
    ASSERT_EQ(rec.Entries().size(), 2u);
    EXPECT_THAT(rec.Entries()[1], ::testing::StartsWith("[warning] 14"));
  }
}

TEST_F(Download, RequestFailuresAre1214) {
  for (const char* step : {"open", "connect", "request", "send", "receive"}) {
    SCOPED_TRACE(step);
    rec.file.appends.clear();
    https.script.fail_step = step;
    https.script.error = 12029;
    EXPECT_FALSE(Run().ok);
    EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", "[error] 1214 12029"));
    // The request is made before the temporary path is asked for, so a request failure leaves no
    // folder behind.
    EXPECT_TRUE(files.folders.empty());
  }
}

// Every failure after the temporary folder was made removes the folder and its file, and its
// entry (code and system error) stays what it was.
TEST_F(Download, FailuresAfterTheFolderWasMadeRemoveIt) {
  struct Case {
    const char* name;
    std::string fail_files;
    int fail_query_at;
    int fail_read_at;
    std::string entry;
  };
  const Case cases[] = {
      {"create", "create " + kFolder + "bpi.tmp", -1, -1, "[error] 1207 "},
      {"write", "write " + kFolder + "bpi.tmp", -1, -1, "[error] 1212 "},
      {"query", "", 1, -1, "[error] 1209 12030"},
      {"read", "", -1, 1, "[error] 1211 12030"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.file.appends.clear();
    files = FakeFiles{};
    files.fail = c.fail_files;
    https.script = {};
    https.script.chunks = {"SIGNED:", "x"};
    // Only an index that is set overrides the reset script's default.
    if (c.fail_query_at >= 0) https.script.fail_query_at = c.fail_query_at;
    if (c.fail_read_at >= 0) https.script.fail_read_at = c.fail_read_at;
    https.script.error = 12030;
    EXPECT_FALSE(Run().ok);
    // Request failures already carry 12030 in the entry; file failures take the fake's own error
    // number.
    const std::string entry =
        c.fail_files.empty() ? c.entry : c.entry + std::to_string(files.error);
    EXPECT_EQ(rec.Entries().back(), entry);
    EXPECT_EQ(files.files.count(kFolder + "bpi.tmp"), 0u);
    // The folder is removed exactly once, by the clean-up each of these paths runs before logging.
    EXPECT_THAT(files.removed, ElementsAre(kFolder));
    EXPECT_EQ(files.files.count(kInstaller), 0u);
  }
}

TEST_F(Download, RefusedPackageWritesNothing) {
  for (const std::vector<std::string>& body :
       {std::vector<std::string>{"<html>404</html>"}, std::vector<std::string>{}}) {
    rec.file.appends.clear();
    files = FakeFiles{};
    files.files[kInstaller] = "old installer";
    https.script = {};
    https.script.chunks.assign(body.begin(), body.end());
    EXPECT_FALSE(Run().ok);
    // Both a non-signed body and an empty one fail verification with 1217; the number after it is
    // the fake verifier's error, passed on unchanged.
    EXPECT_EQ(rec.Entries().back(), "[error] 1217 -2146885619");
    // The installer is written only after verification, so the file already there keeps its
    // content.
    EXPECT_EQ(files.files[kInstaller], "old installer");
    EXPECT_EQ(files.files.count(kFolder + "bpi.tmp"), 0u);
  }
}

// ---- the package's size bound ----

// The body is counted as it arrives: a package that would pass the bound is refused before its
// excess is read, as a failed download, and its folder and temporary file go with it. Nothing
// is verified or written, and the temporary file never held more than the bound.
TEST_F(Download, APackageOverItsSizeBoundIsRefusedWhereItsBytesArrive) {
  constexpr std::uint64_t kLimit = 1000;
  // 7 bytes of SIGNED: plus 993 of x make exactly 1000, so each row's extra byte is the first past
  // the bound.
  const std::string at_limit = "SIGNED:" + std::string(kLimit - 7, 'x');
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::uint32_t endless_chunk;  // 0: the body is the chunks alone
  };
  // Suppose each endless piece is announced whole. After SIGNED:, 7 bytes are counted; nine
  // 100-byte pieces reach 907, then 100 > 1000 - 907 = 93 refuses the next piece unread. A
  // 196608-byte piece exceeds 993 at once.
  const Row rows[] = {
      {"one byte over, in one piece", {at_limit + "y"}, 0},
      {"one byte over, in the last piece", {at_limit, "y"}, 0},
      {"endless, in small pieces", {"SIGNED:"}, 100},
      {"endless, in pieces larger than the read buffer", {"SIGNED:"}, 3 * kDownloadChunkBytes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rec.file.appends.clear();
    files = FakeFiles{};
    verifier.seen.clear();
    https.script = {};
    https.script.chunks.assign(row.chunks.begin(), row.chunks.end());
    https.script.endless_chunk = row.endless_chunk;
    DownloadDeps deps{https, "updates.test", files, verifier, rec.log};
    deps.package_size_limit = kLimit;
    const DownloadResult r = DownloadAndVerify(flavour, deps);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.system_error, kErrorFileTooLarge);
    EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", "[error] 1307 223"));
    // The bound holds on disk because the check runs on the announced size, before ReadData.
    EXPECT_LE(files.largest_file, kLimit);
    EXPECT_LE(https.script.endless_served, kLimit);
    EXPECT_THAT(files.removed, ElementsAre(kFolder));
    EXPECT_TRUE(files.files.empty());  // no temporary file, no installer
    EXPECT_TRUE(verifier.seen.empty());
  }
}

TEST_F(Download, APackageAtItsSizeBoundOrInPiecesLargerThanTheBufferArrivesWhole) {
  const std::string installer = PatternText(3 * kDownloadChunkBytes + 17);
  const std::string body = "SIGNED:" + installer;
  // The first limit equals the body exactly. The second piece announces 196627 bytes, which equals
  // 196632 - 5, so the strict > check lets it through.
  for (const std::uint64_t limit : {std::uint64_t{body.size()}, DefaultPackageSizeLimit()}) {
    SCOPED_TRACE(limit);
    files = FakeFiles{};
    https.script = {};
    // If each query announces the rest, the 65536-byte buffer gives reads of 65536, 65536, 65536
    // and then 19.
    https.script.chunks = {body.substr(0, 5), body.substr(5)};  // the second: 3 reads and more
    DownloadDeps deps{https, "updates.test", files, verifier, rec.log};
    deps.package_size_limit = limit;
    ASSERT_TRUE(DownloadAndVerify(flavour, deps).ok);
    EXPECT_EQ(files.files[kInstaller], installer);
  }
  // A DownloadDeps built without a limit takes the default.
  EXPECT_EQ(DownloadDeps({https, "updates.test", files, verifier, rec.log}).package_size_limit,
            DefaultPackageSizeLimit());
}

// What an allocation can throw in the read-back or the verification (bad_alloc, or
// length_error for a size a string cannot hold) ends the update as a refused package with the
// allocation's error number; the temporary folder still goes.
TEST_F(Download, AnExceptionInTheReadBackOrTheVerificationIsARefusedPackage) {
  for (const bool in_read_back : {true, false}) {
    SCOPED_TRACE(in_read_back);
    rec.file.appends.clear();
    files = FakeFiles{};
    // Exactly one of the two throws in each case.
    files.read_back_throws = in_read_back;
    verifier.throws = !in_read_back;
    https.script = {};
    https.script.chunks = {"SIGNED:MZ"};
    const DownloadResult r = Run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.system_error, 8u);
    // Both cases are logged as a failed verification with 8. The folder is still removed, because
    // the delete and rmdir run after the read-back and before the verification.
    EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", "[error] 1217 8"));
    EXPECT_THAT(files.removed, ElementsAre(kFolder));
    EXPECT_TRUE(files.files.empty());
  }
}

// ---- a stop during the download ----

// The service's stop closes the request in flight, so the step it was in fails. That is the
// stop's doing: the download ends as stopped, with no failure entry, and leaves no folder.
TEST_F(Download, ARequestTheStopCutShortEndsTheDownloadAsStopped) {
  struct Row {
    const char* name;
    const char* fail_step;
    int fail_query_at;
    int fail_read_at;
    bool folder_made;
    std::string entry_without_stop;
  };
  const Row rows[] = {
      {"receive", "receive", -1, -1, false, "[error] 1214 12030"},
      {"query", "", 1, -1, true, "[error] 1209 12030"},
      {"read", "", -1, 1, true, "[error] 1211 12030"},
  };
  for (const Row& row : rows) {
    // Each row runs twice, so the same failure is seen both as the stop's doing and as a plain
    // error.
    for (const bool stop_raised : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (stop_raised ? " stopped" : " not stopped"));
      rec.file.appends.clear();
      files = FakeFiles{};
      verifier.seen.clear();
      https.script = {};
      https.script.chunks = {"SIGNED:", "MZ"};
      https.script.fail_step = row.fail_step;
      https.script.fail_query_at = row.fail_query_at;
      https.script.fail_read_at = row.fail_read_at;
      https.script.error = 12030;
      testing::FakeStopSignal stop;
      stop.raise_at_poll = stop_raised ? 2 : 0;  // the first poll is before the download
      const DownloadResult r = DownloadAndVerify(
          flavour, DownloadDeps{https, "updates.test", files, verifier, rec.log, stop});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.stopped, stop_raised);
      if (stop_raised) {
        EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601"));
      } else {
        EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", row.entry_without_stop));
      }
      EXPECT_EQ(files.removed,
                row.folder_made ? std::vector<std::string>{kFolder} : std::vector<std::string>{});
      EXPECT_TRUE(files.files.empty());
      EXPECT_TRUE(verifier.seen.empty());
    }
  }
}

TEST(Launch, TheInstallerIsStartedByTheFullPathOfTheVerifiedFile) {
  RecordingLog rec;
  rec.log.SetVerbose(true);
  FakeLauncher launcher;
  EXPECT_TRUE(LaunchInstaller(launcher, rec.log, kInstaller, false).ok);
  EXPECT_TRUE(LaunchInstaller(launcher, rec.log, kInstaller, true).ok);
  // The full path is passed both as the application and, quoted, in the command line; -iv 9 is for
  // a full package and 11 for a patch.
  EXPECT_THAT(launcher.launched,
              ElementsAre(std::pair(kInstaller, "\"" + kInstaller + "\" -install -iv 9"),
                          std::pair(kInstaller, "\"" + kInstaller + "\" -install -iv 11")));
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1602", "[info] 1602"));

  rec.file.appends.clear();
  launcher.ok = false;
  const UpdateResult r = LaunchInstaller(launcher, rec.log, kInstaller, false);
  EXPECT_FALSE(r.ok);
  // The failing fake launcher reports 2, which becomes both the result's error and the number in
  // the 1218 entry.
  EXPECT_EQ(r.system_error, 2u);
  EXPECT_THAT(rec.Entries(), ElementsAre("[error] 1218 2"));
}

TEST_F(Download, UpdateFlavourLaunchesOnlyAfterAVerifiedWrite) {
  FakeLauncher launcher;
  PackageUpdater updater(DownloadDeps{https, "updates.test", files, verifier, rec.log}, launcher);
  // A body without the SIGNED: prefix fails verification, so UpdateFlavour returns before the
  // launcher is called.
  https.script.chunks = {"unsigned"};
  UpdateResult r = updater.UpdateFlavour(flavour);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(launcher.launched.empty());

  https.script = {};
  https.script.chunks = {"SIGNED:MZ"};
  flavour.patch_applicable = true;
  ASSERT_TRUE(SetPatchPackagePath(flavour, "p"));
  r = updater.UpdateFlavour(flavour);
  EXPECT_TRUE(r.ok);
  EXPECT_THAT(launcher.launched,
              ElementsAre(std::pair(kInstaller, "\"" + kInstaller + "\" -install -iv 11")));
}

TEST_F(Download, AStopAtEachBoundaryEndsTheUpdateAndNeverStartsTheInstaller) {
  // The boundaries: before the download, before the verification, before the launch.
  const struct {
    int raise_at;
    int requests;
    int verifications;
  } cases[] = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raise_at);
    // A fresh factory and verifier per case, so requests and seen count only this case's run.
    FakeHttpsFactory factory;
    factory.script.chunks = {"SIGNED:", "MZ-installer"};
    FakeVerifier counting;
    testing::FakeStopSignal stop;
    stop.raise_at_poll = c.raise_at;
    FakeLauncher launcher;
    PackageUpdater updater(
        DownloadDeps{factory, "updates.test", files, counting, rec.log, stop}, launcher);
    const UpdateResult r = updater.UpdateFlavour(flavour);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_EQ(factory.requests, c.requests);
    EXPECT_EQ(static_cast<int>(counting.seen.size()), c.verifications);
  }
  // Without a stop the same updater starts the installer, after asking three times.
  testing::FakeStopSignal stop;
  FakeLauncher launcher;
  PackageUpdater updater(DownloadDeps{https, "updates.test", files, verifier, rec.log, stop},
                         launcher);
  EXPECT_TRUE(updater.UpdateFlavour(flavour).ok);
  EXPECT_EQ(launcher.launched.size(), 1u);
  // Three polls on a clean run, because no request failed and so the request-error poll never ran.
  EXPECT_EQ(stop.polls, 3);
}

}  // namespace
}  // namespace brivo::update
