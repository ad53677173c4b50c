#pragma once
// The three installed player flavours: what their installation recorded in the registry, the
// server paths of their documents and packages, and whether a patch fits the installed files.
#include <cstdint>
#include <string>
#include <string_view>

#include "update/core/file_digest.h"
#include "update/core/install_log.h"
#include "update/core/player_version.h"
#include "update/core/registry.h"

namespace brivo::update {

enum FlavourId : std::int32_t { kActiveX = 1, kPlugin = 2, kPepper = 3 };

struct FlavourInfo {
  std::int32_t id;
  std::string_view registry_key;
  std::string_view release_type_key;
  std::string_view element;
  std::string_view full_package_file;
  std::string_view patch_package_file;
};

// Info for ids 1-3; null for any other id.
const FlavourInfo* FindFlavour(std::int32_t id);

// Paths built here must fit a Windows path buffer: at most 259 UTF-16 code units.
inline constexpr std::size_t kMaxPathChars = 259;
inline constexpr std::string_view kSauRoot = "/pub/brivoplayer/update/current/sau/";

struct PlayerFlavour {
  PlayerVersion available;
  std::int32_t id = 0;
  std::string expected_hash32;
  std::string expected_hash64;
  std::string patch_package_path;
  std::string full_package_path;
  std::string version_document_path;
  std::string patch_document_path;
  bool patch_applicable = false;
  PlayerVersion minimum;
  PlayerVersion loud;
  PlayerVersion loud_beta;
  std::string base_directory;
  std::int32_t major = 0;
  std::int32_t beta_major = 0;
};

PlayerVersion ReadInstalledVersion(const Registry& registry, std::int32_t flavour_id);
bool IsReleaseChannel(const Registry& registry, std::int32_t flavour_id);
bool IsInstalled(const Registry& registry, std::int32_t flavour_id);
std::string ReadPlayerPath(const Registry& registry, std::int32_t flavour_id, bool view64);
bool IsMsiInstall(const Registry& registry, std::int32_t flavour_id);

// The directory name under the update root: the selected major when the installation is two
// or more majors behind, the installed major when it is not the loud version, else the loud
// version's text.
std::string ChooseDirectoryName(std::int32_t selected_major, const PlayerVersion& installed,
                                const PlayerVersion& loud);

// Fills the record and builds its paths. A path that would not fit is left empty (and so are
// the paths built from it); the record is then unusable for documents and packages.
PlayerFlavour MakePlayerFlavour(const Registry& registry, std::int32_t flavour_id,
                                std::int32_t major, std::int32_t beta_major,
                                const PlayerVersion& loud, const PlayerVersion& loud_beta);

// base + "/install/patch/" + name + "/" + patch file. A name that is not UTF-8 counts as empty;
// a path that would not fit leaves the patch path empty and returns false.
bool SetPatchPackagePath(PlayerFlavour& flavour, std::string_view name);

// Sets the patch-applicable flag when the installed player file (and on 64-bit Windows the
// 64-bit one too) has exactly the digests the patch names.
void CheckPatchApplicable(PlayerFlavour& flavour, const Registry& registry, FileHasher& hasher,
                          InstallLog& log, bool is_64bit_os);

}  // namespace brivo::update
