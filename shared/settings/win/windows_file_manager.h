#pragma once
// SASM::FileManager on Windows. The well-known folders (slots 5-9) are kept process-wide once
// computed; the use-local-app-data flag ("EnableLocalAppData" in tvs.cfg) of the first
// computation decides PlayerDataFolder for the rest of the process.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "shared/settings/file_manager.h"
#include "shared/settings/win/file_system_api.h"

namespace SASM {

namespace win {

// The slot 5-9 results: each filled on first use, then returned unchanged once non-empty.
struct FolderCache {
  std::mutex mutex;
  std::string path_separator;
  std::string asset_cache;
  std::string vb_cache;
  std::string player_data;
  std::string vps_private_data;
};

FolderCache& ProcessFolderCache();

}  // namespace win

class WindowsFileManager : public FileManager {
 public:
  // The real file system, the flag read from the configuration file, the process-wide cache.
  WindowsFileManager();
  WindowsFileManager(win::FileSystemApi& api, bool use_local_app_data, win::FolderCache& cache);
  ~WindowsFileManager() override = default;

  bool DeletePath(const std::string& path) override;
  bool DeleteByAge(const std::string& folder, std::uint64_t min_age_seconds,
                   std::uint64_t max_age_seconds) override;
  std::uint64_t GetSize(const std::string& path) override;
  bool CreateFolder(const std::string& parent, const std::string& name) override;
  std::string PathSeparator() override;
  std::string AssetCacheFolder() override;
  std::string VBCacheFolder() override;
  std::string PlayerDataFolder() override;
  std::string VPSPrivateDataFolder() override;
  std::unique_ptr<StringVector> ListFolder(const std::string& folder) override;

  bool use_local_app_data() const { return use_local_app_data_; }

 private:
  struct Walk {
    bool ok = true;          // every enumeration could start
    bool remaining = false;  // something was kept or could not be removed
  };
  void DeleteByAgeBelow(const std::wstring& folder, std::uint64_t now, std::uint64_t min_age,
                        std::uint64_t max_age, Walk& walk);
  std::uint64_t SizeBelow(const std::wstring& folder, int depth);
  bool EnsureFolder(const std::wstring& path, int depth);
  std::string RoamingFolderWith(const char* tail);
  std::string ComputePlayerDataFolder();

  win::FileSystemApi& api_;
  bool use_local_app_data_;
  win::FolderCache& cache_;
};

}  // namespace SASM
