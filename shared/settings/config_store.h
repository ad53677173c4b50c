#pragma once
// The system-wide configuration file tvs.cfg: where it is, and one-key read and write.
// Every call reads the file afresh (administrators and installers edit it too).
#include <string>
#include <string_view>

namespace SASM {

// "<32-bit system folder>\Tessal\Brivo\tvs.cfg" in UTF-8; empty when no system folder is known.
// Computed on first use and kept for the life of the process.
const std::string& ConfigurationFilePath();

// The value of `key`, or "" when the file or the key is missing.
std::string ReadSetting(std::string_view key);

// Sets `key` to `value` and saves the file; false when it could not be saved.
bool WriteSetting(std::string_view key, std::string_view value);

}  // namespace SASM
