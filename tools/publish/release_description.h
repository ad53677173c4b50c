#pragma once
// One release as its publisher describes it: the current and beta majors, the loud versions, and
// per channel the flavours' new versions with their installers and the patches from old builds.
// Read from JSON; every refusal names the member it is about.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brivo::publish {

// A file of the release, or the already-signed package made from it.
struct PackageSource {
  std::string installer;       // to be signed
  std::string signed_package;  // already signed: verified, never signed again
};

struct FlavourRelease {
  std::int32_t id = 0;  // update::kActiveX, kPlugin, kPepper
  std::string version;  // four numbers, as version.xml gives them
  std::string minimum;  // empty: no minimum
  PackageSource package;
};

// One old build's patch for one flavour.
struct PatchRelease {
  std::string name;  // its directory under .../install/patch/
  std::int32_t flavour = 0;
  std::string hash32;  // digests of the installed player files it applies to
  std::string hash64;
  PackageSource package;
};

struct ChannelRelease {
  bool present = false;
  std::uint32_t check_frequency = 1;
  std::vector<FlavourRelease> flavours;
  std::vector<PatchRelease> patches;
};

struct SigningFiles {
  std::string key;                 // PEM private key of the signer
  std::string certificate;         // PEM signer certificate
  std::vector<std::string> chain;  // PEM certificates between the signer and the anchor
  std::string anchor;              // DER or PEM; empty: the build's anchor
};

struct ReleaseDescription {
  std::int32_t current_major = 0;
  std::int32_t beta_major = 0;
  std::string loud_version;       // empty: none
  std::string loud_version_beta;  // empty: none
  ChannelRelease release;
  ChannelRelease beta;
  SigningFiles signing;
};

// The largest description read; a release names a handful of files.
inline constexpr std::uintmax_t kMaxDescriptionBytes = 1u << 20;

// Parses `text`; relative file names are taken from `base_folder`. Returns false with `error`
// naming the member ("channels.release.flavours.ActiveX.version: ...").
bool ParseReleaseDescription(const std::string& text, const std::string& base_folder,
                             ReleaseDescription& out, std::string& error);

// The digest of a file as the service computes it: 64 lower-case hexadecimal characters.
bool FileSha256(const std::string& path, std::string& digest, std::string& error);

}  // namespace brivo::publish
