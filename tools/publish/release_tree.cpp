/*
 * Builds the update server's file tree for a release description entirely in memory, then reads it
 * back as installations would before anything reaches disk. BuildReleaseTree checks version texts
 * with StrictVersion and loads each package through Package, which signs installers and then
 * verifies the result against the anchor. It renders the current-major, version and patch
 * documents and places them, with the packages, in every directory ReachableDirectories yields for
 * each channel. Problems accumulate in one caller-owned vector; only when it is still empty after
 * layout does CheckTree run, and its report is compared field by field with the description.
 * WriteTree then puts the finished map on disk, refusing any folder that already holds something.
 */
#include "tools/publish/release_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "update/core/https_fetch.h"
#include "update/core/manifest.h"

namespace brivo::publish {

namespace {

using update::PlayerVersion;

// Replaces the five XML-special characters with entity references so description text can sit
// inside a double-quoted attribute; for example a'b becomes a&apos;b. Every other byte, including
// control characters, passes through unchanged.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Four decimal numbers of 32 bits separated by full stops, and within the service's 31
// characters; what the service would read differently is refused.
std::optional<PlayerVersion> StrictVersion(const std::string& where, const std::string& text,
                                           std::vector<Problem>& problems) {
  int parts = 0;
  std::size_t digits = 0;
  std::uint64_t value = 0;
  bool ok = !text.empty();
  for (std::size_t i = 0; ok && i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // Each closed part must have at least one digit and fit in 32 bits; since the loop stops as
      // soon as ok is false, a later good part cannot undo an earlier failure.
      ok = digits > 0 && value <= UINT32_MAX;
      ++parts;
      digits = 0;
      value = 0;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // The accumulator is clamped just above the 32-bit range, so a long run of digits cannot
      // overflow the 64-bit value yet still fails the range check when the part closes.
      if (value > UINT32_MAX) value = UINT32_MAX + 1ull;
      ++digits;
    } else {
      ok = false;
    }
  }
  if (!ok || parts != 4) {
    problems.push_back({where, "\"" + text + "\" is not four numbers separated by full stops"});
    return std::nullopt;
  }
  // Once the shape has passed, a refusal by the service's own parser is reported as the length
  // limit, so that message depends on the strict check above having run first.
  auto v = update::ParseVersionText(text);
  if (!v) {
    problems.push_back({where, "\"" + text + "\" is " + std::to_string(text.size()) +
                                   " characters: the service holds at most 31"});
  }
  return v;
}

bool ReadPackageFile(const std::string& path, std::string& bytes, std::string& error) {
  // The path text is taken as UTF-8 through u8string, so non-ASCII names mean the same file on
  // every platform.
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) {
    error = ec ? ec.message() : "missing or not a file";
    return false;
  }
  // The size is checked before reading, so a file over the package limit is never loaded into
  // memory.
  if (std::filesystem::file_size(p, ec) > update::DefaultPackageSizeLimit()) {
    error = "larger than " + std::to_string(update::DefaultPackageSizeLimit()) + " bytes";
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reading to the end sets eof along with fail, so only a failure without eof counts as a read
  // error.
  if (!in && !in.eof()) {
    error = "read error";
    return false;
  }
  return true;
}

// Views the string's storage as unsigned bytes without copying; the span is valid only while that
// string lives unchanged.
std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The signed package of one source, verified as the service will verify it.
std::optional<std::string> Package(const std::string& where, const PackageSource& source,
                                   const Signer* signer, std::span<const unsigned char> anchor,
                                   std::vector<Problem>& problems) {
  // A non-empty installer field means this tool signs the file; otherwise signed_package is read
  // and taken as already signed.
  const bool sign = !source.installer.empty();
  const std::string& file = sign ? source.installer : source.signed_package;
  std::string bytes;
  std::string error;
  if (!ReadPackageFile(file, bytes, error)) {
    problems.push_back({file, error + " (" + where + ")"});
    return std::nullopt;
  }
  // For a pre-signed package the message is the file itself, so it reaches verification byte for
  // byte as it will be served.
  std::string message = bytes;
  if (sign) {
    if (!signer) {
      problems.push_back({where, "an installer to sign, but no signing key and certificate"});
      return std::nullopt;
    }
    if (!signer->Sign(Bytes(bytes), message, error)) {
      problems.push_back({file, error});
      return std::nullopt;
    }
  }
  std::string content;
  // Both kinds of package pass through the same verification against the anchor, so a package
  // signed with any other key is refused here rather than by installations.
  const update::VerifyOutcome outcome = VerifyPackage(anchor, Bytes(message), content);
  if (!outcome.ok) {
    problems.push_back({file, std::string(sign ? "signed, but " : "") +
                                  "refused by the service's verification: " +
                                  update::DescribeVerifyStep(outcome.step)});
    return std::nullopt;
  }
  // The content recovered by verification must equal the installer bytes, so a signature wrapping
  // anything else is caught.
  if (sign && content != bytes) {
    problems.push_back({file, "the verified content differs from the installer"});
    return std::nullopt;
  }
  // The signed message, not the bare installer, is what goes into the tree.
  return message;
}

// The loud-version attributes are left out when their text is empty; the read-back in
// BuildReleaseTree then expects empty text from the reader.
std::string CurrentMajorDocument(const ReleaseDescription& d) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n  <Player major=\"" +
                    std::to_string(d.current_major) + "\" majorBeta=\"" +
                    std::to_string(d.beta_major) + "\"";
  if (!d.loud_version.empty()) xml += " loudVer=\"" + Escaped(d.loud_version) + "\"";
  if (!d.loud_version_beta.empty()) {
    xml += " loudVerBeta=\"" + Escaped(d.loud_version_beta) + "\"";
  }
  return xml + "/>\n</version>\n";
}

std::string VersionDocument(const ChannelRelease& channel,
                            const std::map<std::int32_t, PlayerVersion>& versions) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n";
  for (const FlavourRelease& f : channel.flavours) {
    // at() throws for a flavour without a parsed version; BuildReleaseTree calls this only once
    // every flavour of the channel has one.
    const PlayerVersion& v = versions.at(f.id);
    xml += "  <" + std::string(update::FindFlavour(f.id)->element) + " major=\"" +
           std::to_string(v.major) + "\" minor=\"" + std::to_string(v.minor) + "\" buildMajor=\"" +
           std::to_string(v.build_major) + "\" buildMinor=\"" + std::to_string(v.build_minor) +
           "\"";
    // minVer is written from the description's own text, so the read-back can compare the exact
    // text as well as the value.
    if (!f.minimum.empty()) xml += " minVer=\"" + Escaped(f.minimum) + "\"";
    xml += "/>\n";
  }
  xml += "  <SAUConfig checkFrequency=\"" + std::to_string(channel.check_frequency) + "\"/>\n";
  return xml + "</version>\n";
}

// Patches from one old build share an entry; the reader takes only the first element of a
// flavour in an entry, so a second patch of the same flavour and name starts an entry of its own.
std::string PatchDocument(const ChannelRelease& channel) {
  // No root element is written: each entry is a top-level patch element, as the reader walks them.
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  std::string entry_name;
  std::set<std::int32_t> in_entry;
  bool open = false;
  for (const PatchRelease& p : channel.patches) {
    // For example patches (A, ActiveX), (A, Plugin), (A, ActiveX), (B, Plugin) in that order give
    // three entries: {ActiveX, Plugin}, {ActiveX} and {Plugin}.
    if (!open || p.name != entry_name || in_entry.count(p.flavour)) {
      if (open) xml += "</patch>\n";
      xml += "<patch>\n";
      open = true;
      entry_name = p.name;
      in_entry.clear();
    }
    in_entry.insert(p.flavour);
    xml += "  <" + std::string(update::FindFlavour(p.flavour)->element) + " hash32=\"" +
           Escaped(p.hash32) + "\" hash64=\"" + Escaped(p.hash64) + "\" path=\"" + Escaped(p.name) +
           "\"/>\n";
  }
  if (open) xml += "</patch>\n";
  return xml;
}

}  // namespace

// True as soon as any flavour or patch package in either channel names an installer; pre-signed
// packages alone need no signer.
bool NeedsSigner(const ReleaseDescription& d) {
  for (const ChannelRelease* c : {&d.release, &d.beta}) {
    for (const FlavourRelease& f : c->flavours) {
      if (!f.package.installer.empty()) return true;
    }
    for (const PatchRelease& p : c->patches) {
      if (!p.package.installer.empty()) return true;
    }
  }
  return false;
}

MemoryTree BuildReleaseTree(const ReleaseDescription& d, const Signer* signer,
                            std::span<const unsigned char> anchor, std::vector<Problem>& problems) {
  MemoryTree tree;
  // The loud versions stay empty until parsed; a refused loud text leaves them empty and adds a
  // problem instead.
  CurrentMajor current{d.current_major, d.beta_major, {}, {}};
  if (!d.loud_version.empty()) {
    if (auto v = StrictVersion("loudVersion", d.loud_version, problems)) current.loud = *v;
  }
  if (!d.loud_version_beta.empty()) {
    if (auto v = StrictVersion("loudVersionBeta", d.loud_version_beta, problems)) {
      current.loud_beta = *v;
    }
  }
  // The current-major document is placed even when problems have been found, so the tree always
  // holds it.
  tree.files[std::string(update::kCurrentMajorPath)] = CurrentMajorDocument(d);

  // The release channel is laid out first, then beta; both fill the same tree map.
  for (const bool release : {true, false}) {
    const ChannelRelease& channel = release ? d.release : d.beta;
    const std::string where = release ? "channels.release" : "channels.beta";
    std::map<std::int32_t, PlayerVersion> versions;
    std::map<std::int32_t, std::string> full;
    // Packages are keyed by flavour id, so a flavour listed twice keeps only its later package.
    for (const FlavourRelease& f : channel.flavours) {
      const std::string fw = where + ".flavours." + std::string(update::FindFlavour(f.id)->element);
      if (auto v = StrictVersion(fw + ".version", f.version, problems)) versions[f.id] = *v;
      // The minimum is only validated here; VersionDocument writes its text as given.
      if (!f.minimum.empty()) StrictVersion(fw + ".minimumVersion", f.minimum, problems);
      if (auto p = Package(fw, f.package, signer, anchor, problems)) full[f.id] = std::move(*p);
    }
    // Kept parallel to channel.patches by index so the layout below can skip a patch whose package
    // failed while still placing the others.
    std::vector<std::optional<std::string>> patch_packages;
    for (std::size_t i = 0; i < channel.patches.size(); ++i) {
      const PatchRelease& p = channel.patches[i];
      const std::string pw = where + ".patches[" + std::to_string(i) + "]";
      if (!IsSafeName(p.name)) {
        problems.push_back({pw + ".name", "\"" + p.name +
                                              "\" is not one folder name (letters, "
                                              "digits, '.', '-', '_')"});
      }
      for (const std::string* digest : {&p.hash32, &p.hash64}) {
        if (!IsServiceDigest(*digest)) {
          problems.push_back({pw, "digest \"" + *digest +
                                      "\" is not 64 lower-case hexadecimal characters: no "
                                      "installed file ever matches it"});
        }
      }
      patch_packages.push_back(Package(pw, p.package, signer, anchor, problems));
    }
    // A channel with any unparsable flavour version gets no directories at all; the reasons are
    // already in problems.
    if (versions.size() != channel.flavours.size()) continue;

    const std::string version_xml = VersionDocument(channel, versions);
    const std::string patch_xml = PatchDocument(channel);
    // The same documents and packages go into each reachable directory, such as those for the
    // previous major, the current major and the loud version.
    for (const Directory& dir : ReachableDirectories(current, release, problems)) {
      tree.files[dir.base + "/xml/version.xml"] = version_xml;
      tree.files[dir.base + "/xml/patch.xml"] = patch_xml;
      for (const auto& [id, bytes] : full) {
        update::PlayerFlavour f;
        f.id = id;
        f.base_directory = dir.base;
        f.full_package_path = dir.base + std::string(update::FindFlavour(id)->full_package_file);
        tree.files[f.full_package_path] = bytes;
      }
      for (std::size_t i = 0; i < channel.patches.size(); ++i) {
        if (!patch_packages[i]) continue;
        update::PlayerFlavour f;
        f.id = channel.patches[i].flavour;
        f.base_directory = dir.base;
        // A patch package path too long for the service is left out here; CheckTree reports that
        // length when it reads the patch document back.
        if (update::SetPatchPackagePath(f, channel.patches[i].name)) {
          tree.files[f.patch_package_path] = *patch_packages[i];
        }
      }
    }
  }
  // The read-back runs only on a tree with no layout problems, so its findings are not mixed with
  // earlier ones.
  if (!problems.empty()) return tree;

  // Everything written above is now read back as the installations will read it.
  const TreeReport report = CheckTree(tree, anchor, problems);
  // Loud versions are compared as text, so a description whose loud text reads back differently is
  // reported even when the values match.
  if (!report.current || report.current->major != d.current_major ||
      report.current->beta_major != d.beta_major || report.current->loud.text != d.loud_version ||
      report.current->loud_beta.text != d.loud_version_beta) {
    problems.push_back({std::string(update::kCurrentMajorPath),
                        "does not read back as the majors and loud versions described"});
  }
  for (const DirectoryReport& dr : report.directories) {
    const ChannelRelease& channel = dr.directory.release ? d.release : d.beta;
    const std::string file = dr.directory.base + "/xml/";
    if (dr.check_frequency != channel.check_frequency) {
      problems.push_back({file + "version.xml", "check frequency does not read back as described"});
    }
    if (dr.flavours.size() != channel.flavours.size()) {
      problems.push_back({file + "version.xml", "does not offer exactly the flavours described"});
    }
    for (const FlavourRelease& f : channel.flavours) {
      const auto it = dr.flavours.find(f.id);
      const auto wanted = update::ParseVersionText(f.version);
      // An empty minimum is expected to read back as a default PlayerVersion with empty text.
      const auto minimum = f.minimum.empty() ? std::optional<PlayerVersion>(PlayerVersion{})
                                             : update::ParseVersionText(f.minimum);
      if (it == dr.flavours.end() || !wanted || !minimum || it->second.available != *wanted ||
          it->second.minimum != *minimum || it->second.minimum.text != minimum->text) {
        problems.push_back({file + "version.xml", std::string(update::FindFlavour(f.id)->element) +
                                                      " does not read back as described"});
      }
    }
    // A described patch must appear in the directory's applied patches with the same name, flavour
    // and both digests; a patch shadowed by an earlier entry is absent and reported.
    for (const PatchRelease& p : channel.patches) {
      bool found = false;
      for (const OfferedPatch& o : dr.patches) {
        found = found || (o.name == p.name && o.flavour == p.flavour && o.hash32 == p.hash32 &&
                          o.hash64 == p.hash64);
      }
      if (!found) {
        problems.push_back(
            {file + "patch.xml", std::string(update::FindFlavour(p.flavour)->element) +
                                     " patch \"" + p.name + "\" does not read back as described"});
      }
    }
  }
  return tree;
}

bool WriteTree(const MemoryTree& tree, const std::string& root, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path base(std::u8string(root.begin(), root.end()));
  std::error_code ec;
  // The target must either not exist or be an empty directory, so nothing of an earlier release
  // remains beside the new tree.
  if (fs::exists(base, ec) && !(fs::is_directory(base, ec) && fs::is_empty(base, ec))) {
    error = "exists and is not an empty folder; the tree is written into a new folder only";
    return false;
  }
  for (const auto& [server_path, bytes] : tree.files) {
    // Root and server path are joined by plain concatenation, so each server path supplies its own
    // leading separator.
    const std::string joined = root + server_path;
    const fs::path path(std::u8string(joined.begin(), joined.end()));
    // Folders are created per file; already existing ones are no error, so files sharing a
    // directory are fine.
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      error = server_path + ": " + ec.message();
      return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed final flush count as a write failure.
    out.close();
    // Writing stops at the first failure, leaving the files already written in place.
    if (!out) {
      error = server_path + ": cannot be written";
      return false;
    }
  }
  return true;
}

}  // namespace brivo::publish
