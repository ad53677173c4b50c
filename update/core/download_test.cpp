#include "update/core/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "update/core/testing/fake_https.h"
#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

using testing::FakeHttpsFactory;
using testing::RecordingLog;
using ::testing::ElementsAre;

class FakeFiles : public DownloadSystem {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> removed;
  std::vector<std::string> calls;
  std::string fail;  // the call that fails
  std::uint32_t error = 0;
  bool guid_created = true;
  std::string guid = "{0F0E0D0C-0B0A-0908-0706-050403020100}";

  class File : public OutputFile {
   public:
    File(FakeFiles& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    bool Write(const char* data, std::size_t size) override {
      if (fs_.Fails("write " + path_)) return false;
      fs_.files[path_].append(data, size);
      return true;
    }
    bool Close() override { return !fs_.Fails("close " + path_); }

   private:
    FakeFiles& fs_;
    std::string path_;
  };

  bool Fails(const std::string& call) {
    calls.push_back(call);
    if (call == fail) {
      error = 1000 + static_cast<std::uint32_t>(calls.size());
      return true;
    }
    return false;
  }
  std::uint32_t LastError() const override { return error; }
  bool TempPath(std::string& path) override {
    path = "C:\\t\\";
    return !Fails("temp");
  }
  bool NewGuid(std::string& text) override {
    calls.push_back("guid");
    text = guid;
    return guid_created;
  }
  bool UniqueFileName(const std::string& folder, std::string& name) override {
    name = folder + "BPI1.tmp";
    if (Fails("unique")) return false;
    files[name] = "";
    return true;
  }
  bool DeleteFile(const std::string& path) override {
    if (Fails("delete " + path)) return false;
    return files.erase(path) == 1;
  }
  bool CreateFolder(const std::string& path) override {
    if (Fails("mkdir " + path)) return false;
    folders.push_back(path);
    return true;
  }
  bool RemoveFolder(const std::string& path) override {
    if (Fails("rmdir " + path)) return false;
    removed.push_back(path);
    return true;
  }
  std::unique_ptr<OutputFile> CreateFile(const std::string& path) override {
    if (Fails("create " + path)) return nullptr;
    files[path].clear();
    return std::make_unique<File>(*this, path);
  }
  std::string ReadWholeFile(const std::string& path) override {
    calls.push_back("read " + path);
    auto it = files.find(path);
    return it == files.end() ? std::string() : it->second;
  }
  std::string FullPath(std::string_view relative) override {
    return "C:\\windows\\system32\\" + std::string(relative);
  }
};

// Accepts data that starts with "SIGNED:" and hands back the rest.
class FakeVerifier : public PackageVerifier {
 public:
  std::vector<std::string> seen;
  bool Verify(std::span<const unsigned char> data, std::string& content,
              std::uint32_t& system_error) override {
    const std::string s(reinterpret_cast<const char*>(data.data()), data.size());
    seen.push_back(s);
    if (!s.starts_with("SIGNED:")) {
      system_error = 0x8009200Du;  // CRYPT_E_UNEXPECTED_MSG_TYPE
      return false;
    }
    content = s.substr(7);
    return true;
  }
};

class FakeLauncher : public ProcessLauncher {
 public:
  bool ok = true;
  std::vector<std::pair<std::string, std::string>> launched;
  std::uint32_t LastError() const override { return ok ? 0 : 2; }
  bool Launch(const std::string& app, const std::string& line) override {
    launched.emplace_back(app, line);
    return ok;
  }
};

const std::string kInstaller = "C:\\windows\\system32\\BrivoPlayerInstaller.exe";
const std::string kFolder = "C:\\t\\{0F0E0D0C-0B0A-0908-0706-050403020100}\\";

struct Download : ::testing::Test {
  Download() {
    rec.log.SetVerbose(true);
    FakeRegistry none;
    flavour = MakePlayerFlavour(none, kPlugin, 32, 33, {}, {});
    https.script.chunks = {"SIGNED:", "MZ-installer"};
  }
  DownloadResult Run() {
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
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601"));
}

TEST_F(Download, PatchPackageAndStartEntries) {
  ASSERT_TRUE(SetPatchPackagePath(flavour, "p7"));
  flavour.patch_applicable = true;
  ASSERT_TRUE(Run().ok);
  EXPECT_EQ(https.script.path,
            "/pub/brivoplayer/update/current/sau/32/install/patch/p7/patch_all_win_pl_sgn.z");
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1637"));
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
  files.guid_created = false;
  ASSERT_TRUE(Run().ok);
  EXPECT_THAT(files.folders, ElementsAre("C:\\t\\BPI1.tmp\\"));
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", "[warning] 1426"));

  rec.file.appends.clear();
  files.guid_created = true;
  files.guid.clear();  // created but not formatted
  https.script.chunks = {"SIGNED:x"};
  ASSERT_TRUE(Run().ok);
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1601", "[warning] 1425", "[warning] 1426"));
}

TEST_F(Download, FailuresTable) {
  struct Case {
    const char* fail;
    bool guid_created;
    std::string entry;  // the failure entry, without the error number
    bool installer_written;
  };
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
    files = FakeFiles{};
    files.fail = c.fail;
    files.guid_created = c.guid_created;
    https.script.chunks = {"SIGNED:x"};
    const DownloadResult r = Run();
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(rec.Entries().empty());
    EXPECT_EQ(rec.Entries().back(), c.entry + " " + std::to_string(files.error));
    EXPECT_EQ(r.system_error, files.error);
    EXPECT_EQ(files.files.count(kInstaller) != 0, c.installer_written);
  }
}

TEST_F(Download, WarningsDoNotEndTheDownload) {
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
    if (c.fail_query_at >= 0) https.script.fail_query_at = c.fail_query_at;
    if (c.fail_read_at >= 0) https.script.fail_read_at = c.fail_read_at;
    https.script.error = 12030;
    EXPECT_FALSE(Run().ok);
    const std::string entry =
        c.fail_files.empty() ? c.entry : c.entry + std::to_string(files.error);
    EXPECT_EQ(rec.Entries().back(), entry);
    EXPECT_EQ(files.files.count(kFolder + "bpi.tmp"), 0u);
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
    EXPECT_EQ(rec.Entries().back(), "[error] 1217 -2146885619");
    EXPECT_EQ(files.files[kInstaller], "old installer");
    EXPECT_EQ(files.files.count(kFolder + "bpi.tmp"), 0u);
  }
}

TEST(Launch, TheInstallerIsStartedByTheFullPathOfTheVerifiedFile) {
  RecordingLog rec;
  rec.log.SetVerbose(true);
  FakeLauncher launcher;
  EXPECT_TRUE(LaunchInstaller(launcher, rec.log, kInstaller, false).ok);
  EXPECT_TRUE(LaunchInstaller(launcher, rec.log, kInstaller, true).ok);
  EXPECT_THAT(launcher.launched,
              ElementsAre(std::pair(kInstaller, "\"" + kInstaller + "\" -install -iv 9"),
                          std::pair(kInstaller, "\"" + kInstaller + "\" -install -iv 11")));
  EXPECT_THAT(rec.Entries(), ElementsAre("[info] 1602", "[info] 1602"));

  rec.file.appends.clear();
  launcher.ok = false;
  const UpdateResult r = LaunchInstaller(launcher, rec.log, kInstaller, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.system_error, 2u);
  EXPECT_THAT(rec.Entries(), ElementsAre("[error] 1218 2"));
}

TEST_F(Download, UpdateFlavourLaunchesOnlyAfterAVerifiedWrite) {
  FakeLauncher launcher;
  PackageUpdater updater(DownloadDeps{https, "updates.test", files, verifier, rec.log}, launcher);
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
  EXPECT_EQ(stop.polls, 3);
}

}  // namespace
}  // namespace brivo::update
