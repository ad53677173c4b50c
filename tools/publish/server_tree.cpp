/*
 * Reads an update server tree, either in memory or in a folder, the way the installed players'
 * update service would, and records each place it would fail. CheckTree reads the current-major
 * document, asks ReachableDirectories which directories installations of each channel can reach,
 * and hands each to CheckDirectory. That step builds simulated installations through FlavourFor
 * and runs the service's own version and patch readers against them. Package files are verified
 * against the anchor once each, tracked by a set shared across all directories of both channels.
 * Findings go into one problems vector and a TreeReport that callers compare with what they meant
 * to publish.
 */
#include "tools/publish/server_tree.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "rapidxml.hpp"
#include "tools/publish/openssl_signature.h"
#include "tools/publish/simulated_machine.h"
#include "update/core/event_codes.h"
#include "update/core/https_fetch.h"
#include "update/core/manifest.h"

namespace brivo::publish {

namespace {

using update::PlayerFlavour;
using update::PlayerVersion;

// The three flavours every directory is checked for, in this order.
constexpr std::int32_t kFlavourIds[] = {update::kActiveX, update::kPlugin, update::kPepper};
// Where the simulated installations keep their player files: any path that fits will do.
constexpr char kPlayerPath32[] = "C:\\Windows\\SysWOW64\\Brivo\\player32.dll";
constexpr char kPlayerPath64[] = "C:\\Windows\\System32\\Brivo\\player64.dll";

// FindFlavour is dereferenced directly, so id must be a known flavour.
std::string FlavourName(std::int32_t id) { return std::string(update::FindFlavour(id)->element); }

// "[warning] 1437 (meaning)" for each entry, joined.
std::string Explained(const MemoryLog& log) {
  std::string text;
  for (const std::string& entry : log.entries()) {
    if (!text.empty()) text += "; ";
    text += entry;
    // The code is read from the text after the first "] "; an entry without that marker is kept
    // without a meaning.
    const std::size_t at = entry.find("] ");
    if (at == std::string::npos) continue;
    const std::int32_t code = update::StrToL32(entry.substr(at + 2));
    if (const update::EventInfo* info = update::FindEvent(code)) {
      text += " (" + std::string(info->meaning) + ")";
    }
  }
  return text;
}

bool Logged(const MemoryLog& log, std::int32_t code) {
  const std::string wanted = "] " + std::to_string(code);
  for (const std::string& entry : log.entries()) {
    if (entry.find(wanted) != std::string::npos) return true;
  }
  return false;
}

// A version of major `major` that is not `loud`.
std::string VersionOfMajor(std::int32_t major, const PlayerVersion& loud) {
  const std::string plain = std::to_string(major) + ".0.0.0";
  const auto v = update::ParseVersionText(plain);
  return v && *v == loud ? std::to_string(major) + ".0.0.1" : plain;
}

// A document's text within the service's bounds, or a problem.
std::optional<std::string> Document(TreeSource& tree, const std::string& path,
                                    std::vector<Problem>& problems) {
  std::string error;
  std::optional<std::string> text = tree.Read(path, error);
  if (!text) {
    // An empty error means the source simply had no such path.
    problems.push_back({path, error.empty() ? "missing" : error});
    return std::nullopt;
  }
  // The service's manifest byte limit applies to every document checked here, including the
  // current-major document.
  if (text->size() > update::kMaxManifestBytes) {
    problems.push_back({path, std::to_string(text->size()) + " bytes: the service reads at most " +
                                  std::to_string(update::kMaxManifestBytes)});
    return std::nullopt;
  }
  return text;
}

// One entry of a patch document as the reader will meet it; listed here only to know which
// machines to ask the reader about.
struct ListedEntry {
  std::string name;
  std::int32_t flavour;
  std::string hash32;
  std::string hash64;
};

std::vector<ListedEntry> ListPatchEntries(const std::string& text) {
  std::vector<ListedEntry> entries;
  // rapidxml parses in place and needs a terminating NUL, so the text is copied into a writable
  // buffer.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  // The document holds rapidxml's memory pool, so it is kept on the heap rather than the stack.
  auto document = std::make_unique<rapidxml::xml_document<char>>();
  try {
    document->parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return entries;  // the reader has already said why
  }
  const auto value = [](const rapidxml::xml_node<char>* node, const char* name) {
    const auto* a = node->first_attribute(name);
    return a ? std::string(a->value(), a->value_size()) : std::string();
  };
  // Walks every element sibling from the first patch element on, matching the reader's order.
  for (const auto* entry = document->first_node("patch"); entry; entry = entry->next_sibling()) {
    if (entry->type() != rapidxml::node_element) continue;
    for (std::int32_t id : kFlavourIds) {
      // Only the first element of each flavour in an entry is taken, as the reader does.
      const auto* own = entry->first_node(FlavourName(id).c_str());
      if (!own) continue;
      entries.push_back({value(own, "path"), id, value(own, "hash32"), value(own, "hash64")});
    }
  }
  return entries;
}

void CheckPackage(TreeSource& tree, const std::string& path, std::span<const unsigned char> anchor,
                  std::set<std::string>& checked, std::vector<Problem>& problems) {
  // An empty path was too long and is reported by the caller; insert returns false for a path
  // already checked, so a package shared by several directories is read and verified once.
  if (path.empty() || !checked.insert(path).second) return;
  std::string error;
  const std::optional<std::string> bytes = tree.Read(path, error);
  if (!bytes) {
    problems.push_back({path, error.empty() ? "missing: the installations this directory serves "
                                              "would download it"
                                            : error});
    return;
  }
  std::string content;
  const update::VerifyOutcome outcome = VerifyPackage(
      anchor, std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()),
      content);
  if (!outcome.ok) {
    problems.push_back({path, std::string("refused by the service's verification (event ") +
                                  std::to_string(update::kPackageVerifyFailed) +
                                  "): " + update::DescribeVerifyStep(outcome.step)});
  }
}

void CheckDirectory(TreeSource& tree, const CurrentMajor& current, DirectoryReport& report,
                    std::span<const unsigned char> anchor, std::set<std::string>& packages,
                    std::vector<Problem>& problems) {
  const Directory& dir = report.directory;
  // The installation version comes from the first path component below kSauRoot: a dotted
  // component such as a loud version is used as it is, while a bare major such as "12" in
  // "12/beta" becomes a non-loud version of that major.
  const auto record = [&](std::int32_t id) {
    // Any installation that looks here: the directory is what the reader's paths depend on.
    Installation installation{id, dir.release, {}};
    const std::string name = dir.base.substr(update::kSauRoot.size());
    const std::string first = name.substr(0, name.find('/'));
    installation.version = first.find('.') != std::string::npos
                               ? first
                               : VersionOfMajor(update::StrToL32(first),
                                                dir.release ? current.loud : current.loud_beta);
    return FlavourFor(installation, current.major, current.beta_major, current.loud,
                      current.loud_beta);
  };
  // ActiveX stands in for every flavour when only the directory's document paths are needed.
  const PlayerFlavour any = record(update::kActiveX);
  if (any.version_document_path.empty() || any.patch_document_path.empty()) {
    problems.push_back({dir.base, "its document paths are longer than the service's " +
                                      std::to_string(update::kMaxPathChars) + " characters"});
    return;
  }

  // A version document that cannot be read does not stop the patch document checks below.
  if (const auto text = Document(tree, any.version_document_path, problems)) {
    bool any_offered = false;
    for (std::int32_t id : kFlavourIds) {
      PlayerFlavour f = record(id);
      MemoryLog log;
      std::optional<std::uint32_t> frequency;
      if (!update::ReadVersionText(*text, f, log.log(), frequency)) {
        // A single log entry saying the flavour element is absent just means this directory does
        // not offer that flavour.
        if (log.entries().size() == 1 && Logged(log, update::kVersionDocumentNoFlavourElement)) {
          continue;  // this flavour is not offered here
        }
        problems.push_back({f.version_document_path, "the service cannot read it for " +
                                                         FlavourName(id) + ": " + Explained(log)});
        continue;
      }
      any_offered = true;
      // Each offered flavour reads the same document, so the last one's frequency stands for all.
      report.check_frequency = frequency;
      report.flavours[id] = {f.available, f.minimum};
      if (f.full_package_path.empty()) {
        problems.push_back({dir.base, FlavourName(id) + "'s full package path is longer than " +
                                          std::to_string(update::kMaxPathChars) + " characters"});
      }
      CheckPackage(tree, f.full_package_path, anchor, packages, problems);
    }
    if (!any_offered) {
      problems.push_back({any.version_document_path, "offers no flavour to " + dir.reached_by});
    }
  }

  const auto text = Document(tree, any.patch_document_path, problems);
  if (!text) return;
  std::vector<ListedEntry> entries = ListPatchEntries(*text);
  for (std::int32_t id : kFlavourIds) {
    // A machine that no entry fits: the reader goes through every entry of the flavour.
    PlayerFlavour f = record(id);
    MemoryRegistry registry;
    DigestTable none;
    MemoryLog log;
    if (!update::ReadPatchText(*text, f, log.log(), {registry, none, true}) &&
        !(entries.empty() && log.entries().size() == 1 &&
          Logged(log, update::kPatchDocumentNoPatch))) {
      problems.push_back({f.patch_document_path, "the service cannot read it for " +
                                                     FlavourName(id) + ": " + Explained(log)});
      return;
    }
  }
  for (const ListedEntry& entry : entries) {
    const std::string where = any.patch_document_path + " (" + FlavourName(entry.flavour) +
                              " patch \"" + entry.name + "\")";
    bool digests_ok = true;
    for (const std::string* digest : {&entry.hash32, &entry.hash64}) {
      if (!IsServiceDigest(*digest)) {
        problems.push_back({where, "digest \"" + *digest +
                                       "\" is not 64 lower-case hexadecimal characters: no "
                                       "installed file ever matches it"});
        digests_ok = false;
      }
    }
    if (!IsSafeName(entry.name)) {
      problems.push_back({where,
                          "the patch name is not one folder name (letters, digits, "
                          "'.', '-', '_')"});
      // An unsafe name is not looked into further, so its digests are not simulated either.
      continue;
    }
    if (!digests_ok) continue;
    // The machine this entry is for: its player files have exactly the entry's digests.
    Installation installation{entry.flavour, dir.release, {}};
    PlayerFlavour f = record(entry.flavour);
    MemoryRegistry registry;
    const update::FlavourInfo* info = update::FindFlavour(entry.flavour);
    // Both registry views point the flavour at the simulated player files, and the digest table
    // gives those files exactly this entry's digests.
    registry.SetString(update::RegistryView::k32, std::string(info->registry_key), "PlayerPath",
                       kPlayerPath32);
    registry.SetString(update::RegistryView::k64, std::string(info->registry_key), "PlayerPath",
                       kPlayerPath64);
    DigestTable files;
    files.Set(kPlayerPath32, false, entry.hash32);
    files.Set(kPlayerPath64, true, entry.hash64);
    MemoryLog log;
    // The result is read from f's fields rather than the return value.
    update::ReadPatchText(*text, f, log.log(), {registry, files, true});
    PlayerFlavour expected = f;
    if (!update::SetPatchPackagePath(expected, entry.name)) {
      problems.push_back({where, "its package path is longer than " +
                                     std::to_string(update::kMaxPathChars) + " characters"});
      continue;
    }
    // An entry that applies but to a different package path lost to an earlier entry with the same
    // digests.
    if (!f.patch_applicable || f.patch_package_path != expected.patch_package_path) {
      problems.push_back({where, f.patch_applicable
                                     ? "never used: an earlier entry names the same digests"
                                     : "the service's reader does not apply it to the machine "
                                       "it names: " +
                                           Explained(log)});
      continue;
    }
    // Only entries the reader would apply to their own machine are reported, which
    // BuildReleaseTree's patch read-back relies on.
    report.patches.push_back({entry.name, entry.flavour, entry.hash32, entry.hash64});
    CheckPackage(tree, f.patch_package_path, anchor, packages, problems);
  }
}

}  // namespace

// error is never set, so a missing path yields no value with an empty error, which callers report
// as missing.
std::optional<std::string> MemoryTree::Read(const std::string& server_path, std::string&) {
  const auto it = files.find(server_path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FolderTree::Read(const std::string& server_path, std::string& error) {
  // Names come from the tree's own documents: none may lead out of the tree.
  if (server_path.find("/../") != std::string::npos || server_path.ends_with("/..") ||
      server_path.find('\\') != std::string::npos) {
    error = "leads out of the tree";
    return std::nullopt;
  }
  const std::string joined = root_ + server_path;
  const std::filesystem::path path(std::u8string(joined.begin(), joined.end()));
  std::error_code ec;
  // A missing file also returns with an empty error, matching MemoryTree.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "not a file";
    return std::nullopt;
  }
  // Any file, document or package, is refused above the package size limit before it is read.
  if (std::filesystem::file_size(path, ec) > update::DefaultPackageSizeLimit()) {
    error = "larger than " + std::to_string(update::DefaultPackageSizeLimit()) + " bytes";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() counts, since reaching the end sets eof and fail on a normal read.
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return bytes;
}

PlayerFlavour FlavourFor(const Installation& installation, std::int32_t major,
                         std::int32_t beta_major, const PlayerVersion& loud,
                         const PlayerVersion& loud_beta) {
  // Builds a one-installation registry holding the version under the flavour key and the release
  // flag under the release type key, then lets MakePlayerFlavour derive every path from it, so the
  // directory layout comes from the service's code.
  const update::FlavourInfo* info = update::FindFlavour(installation.flavour);
  MemoryRegistry registry;
  registry.SetString(update::RegistryView::k32, std::string(info->registry_key), "Version",
                     installation.version);
  registry.SetDword(update::RegistryView::k32, std::string(info->release_type_key), "Release",
                    installation.release ? 1 : 0);
  return update::MakePlayerFlavour(registry, installation.flavour, major, beta_major, loud,
                                   loud_beta);
}

std::vector<Directory> ReachableDirectories(const CurrentMajor& current, bool release,
                                            std::vector<Problem>& problems) {
  // For major 5 this yields the directories that 4.x and 5.x installations use and the loud
  // version's, merging duplicates and keeping the first description of who reaches each.
  const std::int32_t major = release ? current.major : current.beta_major;
  const PlayerVersion& loud = release ? current.loud : current.loud_beta;
  std::vector<Directory> found;
  const std::string installations = release ? "installations of " : "beta installations of ";
  const auto add = [&](const std::string& version, const std::string& who) {
    const PlayerFlavour f = FlavourFor({update::kActiveX, release, version}, current.major,
                                       current.beta_major, current.loud, current.loud_beta);
    // An empty base directory means the service found the path too long.
    if (f.base_directory.empty()) {
      problems.push_back({who, "its directory path is longer than " +
                                   std::to_string(update::kMaxPathChars) + " characters"});
      return std::string();
    }
    for (const Directory& d : found) {
      if (d.base == f.base_directory) return f.base_directory;
    }
    found.push_back({release, f.base_directory, who});
    return f.base_directory;
  };
  // Major 1 has no earlier major to serve.
  if (major > 1) {
    add(VersionOfMajor(major - 1, loud), installations + "major " + std::to_string(major - 1));
  }
  add(VersionOfMajor(major, loud), installations + "major " + std::to_string(major));
  if (!loud.IsNone()) {
    const std::string who = installations + loud.text;
    // The directory the loud version is expected in: kSauRoot plus its text, with "/beta" for the
    // beta channel.
    const std::string wanted = std::string(update::kSauRoot) + loud.text + (release ? "" : "/beta");
    if (!IsSafeName(loud.text)) {
      problems.push_back({who, "the loud version's text is not one folder name"});
    } else if (const std::string got = add(loud.text, who); !got.empty() && got != wanted) {
      problems.push_back({wanted, "no installation can reach this directory: " + who + " look in " +
                                      got + " (two or more majors behind " + std::to_string(major) +
                                      ")"});
    }
  }
  return found;
}

TreeReport CheckTree(TreeSource& tree, std::span<const unsigned char> anchor,
                     std::vector<Problem>& problems) {
  TreeReport report;
  const std::string current_path(update::kCurrentMajorPath);
  const auto text = Document(tree, current_path, problems);
  if (!text) return report;
  // The empty registry means no installed state can affect how the document is read.
  MemoryRegistry none;
  MemoryLog log;
  std::optional<update::FlavourSet> flavours;
  if (!update::ReadCurrentMajorText(*text, none, log.log(), flavours)) {
    problems.push_back({current_path, "the service cannot read it: " + Explained(log)});
    return report;
  }
  // Majors and loud versions are taken from the first flavour of the set the reader returns.
  const PlayerFlavour& f = (*flavours)[0];
  CurrentMajor current{f.major, f.beta_major, f.loud, f.loud_beta};
  report.current = current;
  // One set for both channels, so a package reachable from several directories is verified once.
  std::set<std::string> packages;
  for (bool release : {true, false}) {
    for (const Directory& dir : ReachableDirectories(current, release, problems)) {
      DirectoryReport dr;
      dr.directory = dir;
      CheckDirectory(tree, current, dr, anchor, packages, problems);
      report.directories.push_back(std::move(dr));
    }
  }
  return report;
}

bool IsServiceDigest(const std::string& text) {
  // Exactly 64 characters, with only digits and lower-case a to f; upper-case hexadecimal is
  // refused.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Only ASCII letters, digits, '.', '-' and '_' are allowed, so a name can never hold a
    // separator.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace brivo::publish
