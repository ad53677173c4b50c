#pragma once
// The update server's tree as the service reads it: which directories installations look in
// (the service's own path code), what the documents there offer when the service's own readers
// read them, and whether every package passes the service's own verification rule.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "update/core/player_flavour.h"
#include "update/core/player_version.h"
#include "update/core/update_settings.h"

namespace brivo::publish {

// A failed check: the server path (or description member) and the reason.
struct Problem {
  std::string file;
  std::string reason;
};

// Server path -> bytes; read from memory (a tree being built) or from a folder on disk.
class TreeSource {
 public:
  virtual ~TreeSource() = default;
  // None when the file is missing; `error` says why when it exists but cannot be read.
  virtual std::optional<std::string> Read(const std::string& server_path, std::string& error) = 0;
};

class MemoryTree : public TreeSource {
 public:
  std::map<std::string, std::string> files;
  std::optional<std::string> Read(const std::string& server_path, std::string& error) override;
};

// A file of a tree larger than the service's package bound (`DefaultPackageSizeLimit()`) is
// refused unread: the service would stop its download there.
class FolderTree : public TreeSource {
 public:
  explicit FolderTree(std::string root) : root_(std::move(root)) {}
  std::optional<std::string> Read(const std::string& server_path, std::string& error) override;

 private:
  std::string root_;
};

// One installation that looks in a directory: what is installed and on which channel.
struct Installation {
  std::int32_t flavour = update::kActiveX;
  bool release = true;
  std::string version;  // registry "Version" text
};

// The service's record of `installation` for the given current-major values.
update::PlayerFlavour FlavourFor(const Installation& installation, std::int32_t major,
                                 std::int32_t beta_major, const update::PlayerVersion& loud,
                                 const update::PlayerVersion& loud_beta);

struct CurrentMajor {
  std::int32_t major = 0;
  std::int32_t beta_major = 0;
  update::PlayerVersion loud;
  update::PlayerVersion loud_beta;
};

// A directory some installation looks in, and one installation that does.
struct Directory {
  bool release = true;
  std::string base;        // the server path, e.g. "/pub/.../sau/32" or ".../33/beta"
  std::string reached_by;  // "installations of major 31", "installations of 32.0.0.171"
};

// Every directory the channel's installations look in: one major behind the channel's major,
// at that major, and at its loud version. A loud version that no installation can reach (one
// two majors behind looks in the channel's major) is a problem.
std::vector<Directory> ReachableDirectories(const CurrentMajor& current, bool release,
                                            std::vector<Problem>& problems);

// What one directory offers, as the service read it.
struct OfferedFlavour {
  update::PlayerVersion available;
  update::PlayerVersion minimum;
};
struct OfferedPatch {
  std::string name;
  std::int32_t flavour = 0;
  std::string hash32;
  std::string hash64;
};
struct DirectoryReport {
  Directory directory;
  std::optional<std::uint32_t> check_frequency;
  std::map<std::int32_t, OfferedFlavour> flavours;
  std::vector<OfferedPatch> patches;
};
struct TreeReport {
  std::optional<CurrentMajor> current;
  std::vector<DirectoryReport> directories;
};

// Reads the tree as every installation would and checks it: documents read by the service's
// readers within its bounds, digests of 64 lower-case hexadecimal characters, each patch entry
// reachable by the machine it names, every offered package present and verified against
// `anchor` (DER).
TreeReport CheckTree(TreeSource& tree, std::span<const unsigned char> anchor,
                     std::vector<Problem>& problems);

// 64 lower-case hexadecimal characters, as the service computes them.
bool IsServiceDigest(const std::string& text);

// A text usable as one folder name of the tree: letters, digits, ".", "-", "_", and not a
// reference to the folder itself or its parent.
bool IsSafeName(const std::string& name);

}  // namespace brivo::publish
