#pragma once
// File, folder and well-known-path operations of the settings library. The virtual slot order
// is part of the library's contract; keep it.
#include <cstdint>
#include <memory>
#include <string>

#include "shared/settings/string_vector.h"

namespace SASM {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // True when the path is gone afterwards (a missing path counts as deleted).
  virtual bool DeletePath(const std::string& path) = 0;
  // Deletes files whose age lies strictly between the two bounds (seconds) below `folder`,
  // removes emptied subfolders, and `folder` itself when nothing remains. A linked folder
  // (junction, symbolic link) is removed as a link and never walked into.
  virtual bool DeleteByAge(const std::string& folder, std::uint64_t min_age_seconds,
                           std::uint64_t max_age_seconds) = 0;
  virtual std::uint64_t GetSize(const std::string& path) = 0;
  // Creates parent\name, creating missing ancestors of `parent` first.
  virtual bool CreateFolder(const std::string& parent, const std::string& name) = 0;
  virtual std::string PathSeparator() = 0;
  virtual std::string AssetCacheFolder() = 0;
  virtual std::string VBCacheFolder() = 0;
  virtual std::string PlayerDataFolder() = 0;
  virtual std::string VPSPrivateDataFolder() = 0;
  // Entry names in numeric-aware sorted order; null when the folder cannot be listed.
  virtual std::unique_ptr<StringVector> ListFolder(const std::string& folder) = 0;
};

}  // namespace SASM
