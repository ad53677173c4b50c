/*
 * Maps the three flavour ids to their registry keys and package file names, reads what the
 * installer recorded in the registry, and builds the server paths for each flavour.
 * MakePlayerFlavour reads the installed version and the release channel, picks a directory name
 * with ChooseDirectoryName, and derives the package and document paths from base_directory.
 * SetPatchPackagePath needs that base directory, and CheckPatchApplicable needs the patch path it
 * sets plus the expected hashes the caller fills in. Every path must pass Fits, which counts
 * UTF-16 units against kMaxPathChars.
 */
#include "update/core/player_flavour.h"

#include <array>

#include "update/core/utf16.h"

namespace brivo::update {

namespace {

// Field order: id, install key, release-type key, element name, full package file (with a leading
// slash, appended straight to the base), and patch file (no slash, appended after the patch name
// and "/").
constexpr std::array<FlavourInfo, 3> kFlavours{{
    {kActiveX, "Software\\Tessaline\\BrivoPlayerActiveX",
     "Software\\Tessaline\\BrivoPlayerActiveXReleaseType", "ActiveX",
     "/install/install_all_win_ax_sgn.z", "patch_all_win_ax_sgn.z"},
    {kPlugin, "Software\\Tessaline\\BrivoPlayerPlugin",
     "Software\\Tessaline\\BrivoPlayerPluginReleaseType", "Plugin",
     "/install/install_all_win_pl_sgn.z", "patch_all_win_pl_sgn.z"},
    {kPepper, "Software\\Tessaline\\BrivoPlayerPepper",
     "Software\\Tessaline\\BrivoPlayerPepperReleaseType", "Pepper",
     "/install/install_all_win_pep_sgn.z", "patch_all_win_pep_sgn.z"},
}};

// Byte sizes handed to Registry::ReadString. Together with Fits they bound PlayerPath: 259 units
// is accepted and 260 is refused.
constexpr std::size_t kVersionBufferBytes = 2048;
constexpr std::size_t kPlayerPathBufferBytes = 520;
// Both digests must have exactly this length, so an equal but short pair such as "abc" and "abc"
// still fails.
constexpr std::size_t kDigestChars = 64;

// Counts UTF-16 code units, not bytes. A length of 259 fits and 260 does not. If no length comes
// back, the path does not fit.
bool Fits(std::string_view path) {
  const auto units = Utf16Length(path);
  return units && *units <= kMaxPathChars;
}

// The comparison is exact and case-sensitive, so 64 'A's against 64 'a's fails. An empty digest,
// left by a missing path, never matches.
bool DigestsMatch(const std::string& expected, const std::string& actual) {
  return expected.size() == kDigestChars && actual.size() == kDigestChars && expected == actual;
}

}  // namespace

// Returns a pointer into the static table, so it stays valid for the life of the program.
const FlavourInfo* FindFlavour(std::int32_t id) {
  for (const auto& f : kFlavours) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Returns the none version when the id is unknown, when Version is absent or unreadable, or when
// isScriptDebugger is nonzero. A missing isScriptDebugger counts as not a debugger. Only the
// 32-bit view is read.
PlayerVersion ReadInstalledVersion(const Registry& registry, std::int32_t flavour_id) {
  const FlavourInfo* info = FindFlavour(flavour_id);
  if (!info) return {};
  const auto text =
      registry.ReadString(RegistryView::k32, info->registry_key, "Version", kVersionBufferBytes);
  if (!text) return {};
  const auto debugger = registry.ReadDword(RegistryView::k32, info->registry_key,
                                           "isScriptDebugger");
  if (debugger && *debugger != 0) return {};
  return ParseInstalledVersion(*text);
}

// An unknown id or a missing Release value counts as release. Only an explicit 0 selects beta.
bool IsReleaseChannel(const Registry& registry, std::int32_t flavour_id) {
  const FlavourInfo* info = FindFlavour(flavour_id);
  if (!info) return true;
  const auto release = registry.ReadDword(RegistryView::k32, info->release_type_key, "Release");
  return !release || *release != 0;
}

bool IsInstalled(const Registry& registry, std::int32_t flavour_id) {
  const FlavourInfo* info = FindFlavour(flavour_id);
  return info && registry.KeyExists(RegistryView::k32, info->registry_key);
}

std::string ReadPlayerPath(const Registry& registry, std::int32_t flavour_id, bool view64) {
  const FlavourInfo* info = FindFlavour(flavour_id);
  if (!info) return {};
  auto path = registry.ReadString(view64 ? RegistryView::k64 : RegistryView::k32,
                                  info->registry_key, "PlayerPath", kPlayerPathBufferBytes);
  // A value that fills the whole buffer has no room for its terminator: it does not fit.
  if (!path || !Fits(*path)) return {};
  return std::move(*path);
}

// A missing isMSI value counts as not MSI.
bool IsMsiInstall(const Registry& registry, std::int32_t flavour_id) {
  const FlavourInfo* info = FindFlavour(flavour_id);
  if (!info) return false;
  const auto msi = registry.ReadDword(RegistryView::k32, info->registry_key, "isMSI");
  return msi && *msi != 0;
}

std::string ChooseDirectoryName(std::int32_t selected_major, const PlayerVersion& installed,
                                const PlayerVersion& loud) {
  const auto installed_major = static_cast<std::int32_t>(installed.major);
  // 64-bit difference: the same answer as 32-bit signed arithmetic without its overflow.
  if (static_cast<std::int64_t>(selected_major) - installed_major >= 2) {
    return std::to_string(selected_major);
  }
  // The major check stops a none installed version that equals an empty loud version from yielding
  // the empty loud text. So selected 1 with nothing installed gives 1 - 0 = 1, below 2, and the
  // result is "0".
  if (installed != loud || installed_major <= 0) return std::to_string(installed_major);
  return loud.text;
}

PlayerFlavour MakePlayerFlavour(const Registry& registry, std::int32_t flavour_id,
                                std::int32_t major, std::int32_t beta_major,
                                const PlayerVersion& loud, const PlayerVersion& loud_beta) {
  // The inputs are copied before the lookup, so an unknown id still returns them with every path
  // empty.
  PlayerFlavour f;
  f.id = flavour_id;
  f.major = major;
  f.beta_major = beta_major;
  f.loud = loud;
  f.loud_beta = loud_beta;
  const FlavourInfo* info = FindFlavour(flavour_id);
  if (!info) return f;

  const PlayerVersion installed = ReadInstalledVersion(registry, flavour_id);
  const bool release = IsReleaseChannel(registry, flavour_id);
  const std::int32_t selected = release ? major : beta_major;
  const PlayerVersion& selected_loud = release ? loud : loud_beta;
  const std::string_view suffix = release ? "" : "/beta";

  std::string base = std::string(kSauRoot) + ChooseDirectoryName(selected, installed, selected_loud);
  base += suffix;
  // When the base does not fit, base_directory stays empty too, and a later SetPatchPackagePath
  // then returns false.
  if (!Fits(base)) return f;
  f.base_directory = base;
  // Each derived path is checked on its own, so one overlong file name empties only its own path.
  if (std::string p = base + std::string(info->full_package_file); Fits(p)) {
    f.full_package_path = std::move(p);
  }
  if (std::string p = base + "/xml/version.xml"; Fits(p)) f.version_document_path = std::move(p);
  if (std::string p = base + "/xml/patch.xml"; Fits(p)) f.patch_document_path = std::move(p);
  return f;
}

bool SetPatchPackagePath(PlayerFlavour& flavour, std::string_view name) {
  const FlavourInfo* info = FindFlavour(flavour.id);
  // The path is cleared first, so every false return leaves it empty.
  flavour.patch_package_path.clear();
  if (!info || flavour.base_directory.empty()) return false;
  // A name that fails conversion becomes empty, which yields ".../patch//file" and still returns
  // true.
  const std::string_view usable_name = Utf8ToUtf16(name) ? name : std::string_view();
  std::string path = flavour.base_directory + "/install/patch/" + std::string(usable_name) + "/" +
                     std::string(info->patch_package_file);
  if (!Fits(path)) return false;
  flavour.patch_package_path = std::move(path);
  return true;
}

void CheckPatchApplicable(PlayerFlavour& flavour, const Registry& registry, FileHasher& hasher,
                          InstallLog& log, bool is_64bit_os) {
  // The flag is reset first, so a true left from an earlier call is dropped on every early return,
  // including the MSI one.
  flavour.patch_applicable = false;
  // Without a usable patch path there is nothing to download: the full installer is used.
  if (flavour.patch_package_path.empty()) return;
  if (IsMsiInstall(registry, flavour.id)) return;

  const std::string path32 = ReadPlayerPath(registry, flavour.id, false);
  const std::string digest32 = path32.empty() ? std::string() : DigestOrWarn(hasher, log, path32, false);
  const bool match32 = DigestsMatch(flavour.expected_hash32, digest32);
  // The 64-bit file is hashed only when the 32-bit file matched on a 64-bit OS, which keeps hash
  // requests in that order.
  if (!match32 || !is_64bit_os) {
    flavour.patch_applicable = match32;
    return;
  }
  const std::string path64 = ReadPlayerPath(registry, flavour.id, true);
  const std::string digest64 = path64.empty() ? std::string() : DigestOrWarn(hasher, log, path64, true);
  flavour.patch_applicable = DigestsMatch(flavour.expected_hash64, digest64);
}

}  // namespace brivo::update
