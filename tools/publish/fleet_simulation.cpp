/*
 * Runs the update service's own RunUpdateCheck once for a kind of machine from a JSON fleet
 * description. The registry, configuration, disk, HTTPS server and process launcher are all kept
 * in memory, and the tree serves as the server's content. ParseFleetDescription turns the JSON
 * into MachineKind values. SimulateUpdateCheck builds a registry and digest table from one kind,
 * connects the fetcher, manifest reader and package updater to one TreeServer, runs the check, and
 * collects fetched paths, log entries and the recorded launch. When nothing launches, it explains
 * why and uses CheckTree to flag flavours with a newer published version. PrintSimulation writes
 * the outcome.
 */
#include "tools/publish/fleet_simulation.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/publish/openssl_signature.h"
#include "tools/publish/simulated_machine.h"
#include "update/core/download.h"
#include "update/core/event_codes.h"
#include "update/core/https_fetch.h"
#include "update/core/manifest.h"
#include "update/core/update_check.h"
#include "update/core/update_settings.h"
#include "update/core/update_state.h"

namespace brivo::publish {

namespace {

using nlohmann::json;
using update::RegistryView;

// 2026-01-01 00:00 UTC as a FileTime: any fixed instant will do, the checks compare days.
constexpr update::FileTime kNow = 133'801'632'000'000'000ULL;
// These two paths are both the registry's PlayerPath values and the digest table's keys, so a
// digest given for a flavour is found at the path the registry names.
constexpr char kPlayerPath32[] = "C:\\Windows\\SysWOW64\\Brivo\\player32.dll";
constexpr char kPlayerPath64[] = "C:\\Windows\\System32\\Brivo\\player64.dll";
// What a web server answers for a path it does not have.
constexpr char kNotFoundPage[] =
    "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>\n";

// The tree as the update server: every request is answered, a missing file with a 404 page.
class TreeRequest : public update::HttpsRequest {
 public:
  // fetched is the server's list, shared by every request it makes, so it records each path in the
  // order the bodies were received.
  TreeRequest(TreeSource& tree, std::vector<std::string>& fetched)
      : tree_(tree), fetched_(fetched) {}
  std::uint32_t LastError() const override { return 0; }
  // Host and connection are ignored: every step succeeds, and only the path chooses the answer.
  bool Open(std::string_view) override { return true; }
  bool Connect(std::string_view) override { return true; }
  bool OpenRequest(std::string_view path) override {
    path_ = std::string(path);
    return true;
  }
  bool Send() override { return true; }
  // A path the tree cannot read gets the 404 page as its body while Receive still succeeds. The
  // service therefore sees HTML content rather than a transport failure, and the read error text
  // is dropped.
  bool Receive() override {
    fetched_.push_back(path_);
    std::string error;
    body_ = tree_.Read(path_, error).value_or(kNotFoundPage);
    return true;
  }
  bool QueryDataAvailable(std::uint32_t& available) override {
    // Offers at most 8192 bytes at a time of what is left, and 0 once at_ has reached the end of
    // the body.
    available = static_cast<std::uint32_t>(std::min<std::size_t>(body_.size() - at_, 8192));
    return true;
  }
  bool ReadData(char* buffer, std::uint32_t size, std::uint32_t& read) override {
    // Copies as much of the rest of the body as fits in size and advances at_, so successive reads
    // walk through the body. A read at the end returns 0 bytes.
    read = static_cast<std::uint32_t>(std::min<std::size_t>(size, body_.size() - at_));
    std::copy_n(body_.data() + at_, read, buffer);
    at_ += read;
    return true;
  }

 private:
  TreeSource& tree_;
  std::vector<std::string>& fetched_;
  std::string path_;
  std::string body_;
  std::size_t at_ = 0;
};

class TreeServer : public update::HttpsRequestFactory {
 public:
  explicit TreeServer(TreeSource& tree) : tree_(tree) {}
  // Every request gets this server's fetched list, so the list covers all requests of a run.
  std::unique_ptr<update::HttpsRequest> NewRequest() override {
    return std::make_unique<TreeRequest>(tree_, fetched);
  }
  std::vector<std::string> fetched;

 private:
  TreeSource& tree_;
};

// Configuration kept in a map. A missing key reads as the empty string, and a boolean is true only
// for the text "1".
class MemoryConfig : public update::ConfigStore {
 public:
  class Snapshot : public update::ConfigSnapshot {
   public:
    // The snapshot takes its own copy of the map, so writes after Load do not change a snapshot
    // already handed out.
    explicit Snapshot(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    std::string Read(std::string_view key) const override {
      const auto it = values_.find(std::string(key));
      return it == values_.end() ? std::string() : it->second;
    }
    bool ReadBool(std::string_view key) const override { return Read(key) == "1"; }

   private:
    std::map<std::string, std::string> values_;
  };
  std::unique_ptr<update::ConfigSnapshot> Load() override {
    return std::make_unique<Snapshot>(values);
  }
  std::string Read(std::string_view key) override { return Snapshot(values).Read(key); }
  bool ReadBool(std::string_view key) override { return Read(key) == "1"; }
  bool Write(std::span<const Entry> entries) override {
    // Each entry replaces its key's value or adds the key; nothing is removed.
    for (const auto& [k, v] : entries) values[std::string(k)] = std::string(v);
    return true;
  }
  std::map<std::string, std::string> values;
};

class MemoryFile : public update::OutputFile {
 public:
  // Writes go straight into a string owned by MemoryDisk's map, so a downloaded file can be read
  // as soon as it is written.
  explicit MemoryFile(std::string& into) : into_(into) {}
  bool Write(const char* data, std::size_t size) override {
    into_.append(data, size);
    return true;
  }
  bool Close() override { return true; }

 private:
  std::string& into_;
};

// Files live in a map from path to contents. The temp folder, GUID and unique name are fixed, so
// every download in a run gets the same path.
class MemoryDisk : public update::DownloadSystem {
 public:
  std::uint32_t LastError() const override { return 0; }
  bool TempPath(std::string& path) override {
    path = "C:\\Windows\\Temp\\";
    return true;
  }
  bool NewGuid(std::string& text) override {
    text = "{00000000-0000-0000-0000-000000000001}";
    return true;
  }
  bool UniqueFileName(const std::string& folder, std::string& name) override {
    name = folder + "BPI1.tmp";
    return true;
  }
  // Reports failure when no file has that path.
  bool DeleteFile(const std::string& path) override { return files_.erase(path) != 0; }
  bool CreateFolder(const std::string&) override { return true; }
  bool RemoveFolder(const std::string&) override { return true; }
  // Creating a file truncates any earlier file at the same path. Map elements keep their address
  // when other files are added, so the returned writer stays usable until DeleteFile removes that
  // path.
  std::unique_ptr<update::OutputFile> CreateFile(const std::string& path) override {
    files_[path].clear();
    return std::make_unique<MemoryFile>(files_[path]);
  }
  std::string ReadWholeFile(const std::string& path, std::uint64_t max_bytes) override {
    const auto it = files_.find(path);
    // A missing file and a file larger than max_bytes both give an empty string, which a caller
    // cannot tell apart from an empty file.
    return it == files_.end() || it->second.size() > max_bytes ? std::string() : it->second;
  }
  std::string FullPath(std::string_view relative) override {
    return "C:\\Windows\\System32\\" + std::string(relative);
  }

 private:
  std::map<std::string, std::string> files_;
};

// Verifies packages with VerifyPackage against the trust anchor. It holds only a view of the
// anchor bytes, so the caller's buffer must outlive it.
class AnchoredVerifier : public update::PackageVerifier {
 public:
  explicit AnchoredVerifier(std::span<const unsigned char> anchor) : anchor_(anchor) {}
  bool Verify(std::span<const unsigned char> data, std::string& content,
              std::uint32_t& system_error) override {
    const update::VerifyOutcome outcome = VerifyPackage(anchor_, data, content);
    system_error = outcome.system_error;
    return outcome.ok;
  }

 private:
  std::span<const unsigned char> anchor_;
};

// Records the start it is asked for instead of making it.
class RecordingLauncher : public update::ProcessLauncher {
 public:
  std::uint32_t LastError() const override { return 0; }
  bool Launch(const std::string&, const std::string& line) override {
    launched = true;
    command_line = line;
    return true;
  }
  bool launched = false;
  std::string command_line;
};

// The flavour's element name, which fleet files use as flavour keys and which reports print.
std::string FlavourName(std::int32_t id) { return std::string(update::FindFlavour(id)->element); }

// Looks for "] CODE" followed by a space or by the end of the entry, so code 12 matches "[info] 12
// text" but not "[info] 123".
bool Logged(const std::vector<std::string>& entries, std::int32_t code) {
  const std::string wanted = "] " + std::to_string(code);
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
    const std::size_t at = e.find(wanted);
    return at != std::string::npos &&
           (at + wanted.size() == e.size() || e[at + wanted.size()] == ' ');
  });
}

// Throws "where: why" as a runtime_error, which ParseFleetDescription turns into its error text.
void Require(bool ok, const std::string& where, const std::string& why) {
  if (!ok) throw std::runtime_error(where + ": " + why);
}

}  // namespace

// Reads into a local list and assigns fleet only after every kind has passed, so on any error
// fleet is left as it was. JSON syntax errors and type errors, such as a number where a string is
// read, arrive as json exceptions and get the "not a fleet description" prefix.
bool ParseFleetDescription(const std::string& text, std::vector<MachineKind>& fleet,
                           std::string& error) {
  try {
    const json root = json::parse(text);
    Require(root.is_object() && root.contains("kinds") && root["kinds"].is_array(), "kinds",
            "missing (an array of machine kinds)");
    std::vector<MachineKind> kinds;
    for (std::size_t i = 0; i < root["kinds"].size(); ++i) {
      const json& k = root["kinds"][i];
      const std::string w = "kinds[" + std::to_string(i) + "]";
      Require(k.is_object(), w, "must be an object");
      // Any member of a kind outside the known list is rejected with its path, for example
      // "kinds[0].os". Members inside a flavour are not checked this way.
      for (const auto& item : k.items()) {
        const std::string name = item.key();
        static const char* known[] = {"name",    "windows",          "windowsVersion",
                                      "mode",    "lastCheckDaysAgo", "updateAttempts",
                                      "flavours"};
        Require(std::any_of(std::begin(known), std::end(known),
                            [&](const char* n) { return name == n; }),
                w + "." + name, "unknown member");
      }
      MachineKind kind;
      Require(k.contains("name") && k["name"].is_string(), w + ".name", "missing");
      kind.name = k["name"].get<std::string>();
      // Defaults when a member is absent: a 64-bit machine, version 10.0, silent mode, never
      // checked and no attempts.
      const int bits = k.value("windows", 64);
      Require(bits == 32 || bits == 64, w + ".windows", "must be 32 or 64");
      kind.is_64bit = bits == 64;
      const std::string version = k.value("windowsVersion", "10.0");
      // Splits at the first dot, so "6.1" gives major 6 and minor 1 for the service's OS classing.
      // Text with no dot is rejected.
      const std::size_t dot = version.find('.');
      Require(dot != std::string::npos, w + ".windowsVersion", "must be MAJOR.MINOR, e.g. 6.1");
      kind.os_class =
          update::OsClassFor(update::kPlatformWin32Nt, update::StrToUl32(version.substr(0, dot)),
                             update::StrToUl32(version.substr(dot + 1)));
      const std::string mode = k.value("mode", "silent");
      Require(mode == "silent" || mode == "notify" || mode == "disabled", w + ".mode",
              "must be silent, notify or disabled");
      kind.mode = mode == "silent"   ? FleetMode::kSilent
                  : mode == "notify" ? FleetMode::kNotify
                                     : FleetMode::kDisabled;
      kind.last_check_days_ago = k.value("lastCheckDaysAgo", 0u);
      Require(kind.last_check_days_ago <= 36500, w + ".lastCheckDaysAgo",
              "must be at most 36500 days");
      kind.update_attempts = k.value("updateAttempts", 0u);
      Require(k.contains("flavours") && k["flavours"].is_object(), w + ".flavours", "missing");
      for (const auto& [name, f] : k["flavours"].items()) {
        const std::string fw = w + ".flavours." + name;
        InstalledFlavour installed;
        // The flavour key is matched against each known flavour's element name. A key that matches
        // none leaves id at 0 and is rejected.
        for (std::int32_t id : {update::kActiveX, update::kPlugin, update::kPepper}) {
          if (FlavourName(id) == name) installed.id = id;
        }
        Require(installed.id != 0, fw, "must be ActiveX, Plugin or Pepper");
        Require(f.is_object() && f.contains("version") && f["version"].is_string(), fw + ".version",
                "missing");
        installed.version = f["version"].get<std::string>();
        // A flavour defaults to the release channel, no MSI and no digests. An empty digest later
        // leaves that file out of the digest table.
        const std::string channel = f.value("channel", "release");
        Require(channel == "release" || channel == "beta", fw + ".channel",
                "must be release or beta");
        installed.release = channel == "release";
        installed.msi = f.value("msi", false);
        installed.digest32 = f.value("playerFile32", "");
        installed.digest64 = f.value("playerFile64", "");
        kind.flavours.push_back(std::move(installed));
      }
      kinds.push_back(std::move(kind));
    }
    fleet = std::move(kinds);
    return true;
  } catch (const json::exception& e) {
    error = std::string("not a fleet description: ") + e.what();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  return false;
}

SimulationResult SimulateUpdateCheck(const MachineKind& kind, TreeSource& tree,
                                     std::span<const unsigned char> anchor) {
  SimulationResult result;
  MemoryRegistry registry;
  DigestTable files;
  for (const InstalledFlavour& f : kind.flavours) {
    const update::FlavourInfo* info = update::FindFlavour(f.id);
    const std::string key(info->registry_key);
    // All of a flavour's values go under the 32-bit view. A 64-bit machine also gets PlayerPath in
    // the 64-bit view.
    registry.SetString(RegistryView::k32, key, "Version", f.version);
    // The release flag is written under the flavour's release-type key rather than under
    // registry_key.
    registry.SetDword(RegistryView::k32, std::string(info->release_type_key), "Release",
                      f.release ? 1 : 0);
    registry.SetDword(RegistryView::k32, key, "isMSI", f.msi ? 1 : 0);
    registry.SetString(RegistryView::k32, key, "PlayerPath", kPlayerPath32);
    if (kind.is_64bit) registry.SetString(RegistryView::k64, key, "PlayerPath", kPlayerPath64);
    if (!f.digest32.empty()) files.Set(kPlayerPath32, false, f.digest32);
    if (!f.digest64.empty()) files.Set(kPlayerPath64, true, f.digest64);
  }
  MemoryLog log;
  log.SetNow(kNow);
  const std::string state(update::kUpdateStateKey);
  // A kind last checked 3 days ago gets a last-check time of kNow minus 3 days. 0 writes nothing,
  // which the header defines as never checked.
  if (kind.last_check_days_ago > 0) {
    registry.WriteQword(state, update::kLastUpdateCheck,
                        kNow - kind.last_check_days_ago * update::kFileTimeDay);
  }
  // Attempts are written even when they are 0, so the state always holds a count.
  registry.WriteDword(state, update::kUpdateAttempts, kind.update_attempts);

  update::UpdateSettings settings;
  // Notify mode sets neither flag: updating stays enabled but is not silent.
  settings.auto_update_disabled = kind.mode == FleetMode::kDisabled;
  settings.silent_update_enabled = kind.mode == FleetMode::kSilent;
  settings.is_64bit_os = kind.is_64bit;
  settings.verbose_logging = true;
  settings.os_class = kind.os_class;
  update::UpdateState update_state(registry, log);
  MemoryConfig config;
  TreeServer server(tree);
  // The manifest fetcher and the package downloader share one TreeServer, so fetched lists
  // document and package paths together, in request order.
  update::HttpsDocumentFetcher fetcher(server, settings.server_domain, log.log());
  update::ManifestReader manifests(fetcher, registry, files, log.log(), kind.is_64bit);
  MemoryDisk disk;
  AnchoredVerifier verifier(anchor);
  const update::DownloadDeps download{server, settings.server_domain, disk, verifier, log.log()};
  RecordingLauncher launcher;
  update::PackageUpdater updater(download, launcher);
  // The launcher only records, so a check that reaches an install ends with launched set and the
  // installer's command line, and nothing runs.
  update::RunUpdateCheck({settings, registry, update_state, config, log.log(), manifests, updater});

  result.fetched = server.fetched;
  result.entries = log.entries();
  result.launched = launcher.launched;
  result.command_line = launcher.command_line;
  if (result.launched && !result.fetched.empty()) {
    // The package is taken to be the last path fetched. A path under /install/patch/ marks a patch
    // package.
    result.package = result.fetched.back();
    result.patch = result.package.find("/install/patch/") != std::string::npos;
    // The flavour is the one whose full package file ends the path, or whose patch package file
    // ends it after a slash.
    for (std::int32_t id : {update::kActiveX, update::kPlugin, update::kPepper}) {
      const update::FlavourInfo* info = update::FindFlavour(id);
      if (result.package.ends_with(info->full_package_file) ||
          result.package.ends_with("/" + std::string(info->patch_package_file))) {
        result.flavour = id;
      }
    }
    return result;
  }

  // No installer: say why, and flag it when a newer version is published for a flavour that
  // the service would update.
  if (kind.mode != FleetMode::kSilent) {
    result.why = "silent updating is off: no check";
    return result;
  }
  // In silent mode, no request at all means the check found none due, for example because the last
  // check was recent.
  if (result.fetched.empty()) {
    result.why = "no check due yet";
    return result;
  }
  std::vector<Problem> ignored;
  // The tree's own problems are not part of this report, so they are collected and dropped.
  const TreeReport report = CheckTree(tree, anchor, ignored);
  // Without a readable current-major document no flavour can be judged, so the kind is flagged as
  // a whole.
  if (!report.current) {
    result.why = "the current-major document cannot be read";
    result.flagged = true;
    return result;
  }
  const CurrentMajor& c = *report.current;
  for (const InstalledFlavour& f : kind.flavours) {
    if (f.id == update::kActiveX && kind.os_class == 3) continue;  // never updated there
    const update::PlayerVersion installed = update::ParseInstalledVersion(f.version);
    update::PlayerVersion newest;
    // Takes the newest available version of this flavour over every directory of the same channel,
    // so beta installs are compared only with beta directories.
    for (const DirectoryReport& dr : report.directories) {
      if (dr.directory.release != f.release) continue;
      const auto it = dr.flavours.find(f.id);
      if (it != dr.flavours.end() && it->second.available > newest) newest = it->second.available;
    }
    // Flavours whose installed version does not parse, and flavours with nothing newer published,
    // are not flagged.
    if (installed.IsNone() || !(newest > installed)) continue;
    // FlavourFor gives the directory the service would look in for this flavour, based on the
    // current majors and loud settings. The message names that directory.
    const update::PlayerFlavour looked =
        FlavourFor({f.id, f.release, f.version}, c.major, c.beta_major, c.loud, c.loud_beta);
    result.flagged = true;
    if (!result.why.empty()) result.why += "; ";
    result.why += FlavourName(f.id) + " " + f.version + " gets no update although " +
                  std::to_string(newest.major) + "." + std::to_string(newest.minor) + "." +
                  std::to_string(newest.build_major) + "." + std::to_string(newest.build_minor) +
                  " is published: it looked in " + looked.base_directory;
    // The log is searched as a whole, so when the below-minimum event was logged, the note is
    // added to every flagged flavour.
    if (Logged(result.entries, update::kBelowMinimumVersion)) {
      result.why += " (below the minimum version)";
    }
  }
  // Silent, checked, nothing launched and nothing newer found: the kind is reported as up to date.
  if (result.why.empty()) result.why = "up to date";
  return result;
}

// The first line gives the outcome. Below it come each fetched path, the installer command line
// when one was launched, and each log entry.
void PrintSimulation(const MachineKind& kind, const SimulationResult& r, std::ostream& out) {
  out << kind.name << ": ";
  if (r.launched) {
    // A launch whose package matched no flavour prints "?" for the flavour.
    out << "updates " << (r.flavour ? FlavourName(r.flavour) : "?") << " with the "
        << (r.patch ? "patch" : "full") << " package " << r.package;
  } else {
    out << (r.flagged ? "FLAGGED: " : "no update: ") << r.why;
  }
  out << "\n";
  for (const std::string& path : r.fetched) out << "    fetches " << path << "\n";
  if (r.launched) out << "    starts " << r.command_line << "\n";
  for (const std::string& entry : r.entries) {
    std::string text = entry;
    const std::size_t at = entry.find("] ");
    // When the number after the first "] " is a known event code, the entry gets that event's
    // meaning in parentheses.
    if (at != std::string::npos) {
      if (const update::EventInfo* info =
              update::FindEvent(update::StrToL32(entry.substr(at + 2)))) {
        text += "  (" + std::string(info->meaning) + ")";
      }
    }
    out << "    log " << text << "\n";
  }
}

}  // namespace brivo::publish
