#pragma once
// How the configuration file path is found, apart from its process-wide cache.
#include <string>

#include "shared/settings/win/file_system_api.h"

namespace SASM::win {

// "<GetSystemWow64DirectoryW, else GetSystemDirectoryW>\Tessal\Brivo\tvs.cfg" in UTF-8, or ""
// when neither folder is known or the path would not fit in MAX_PATH characters.
std::string BuildConfigurationFilePath(FileSystemApi& api);

}  // namespace SASM::win
