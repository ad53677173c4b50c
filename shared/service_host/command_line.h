#pragma once
// The first command-line argument of both programs, and the binary path given to the manager.
#include <string>
#include <string_view>

namespace brivo::host {

enum class HostCommand { kRunService, kInstall, kUninstall, kOther };

// Exact, case-sensitive: "-Install" and "/install" are kOther.
HostCommand ClassifyArgument(const wchar_t* first_argument);

// The manager runs the binary path as a command line. Unquoted, a path with spaces such as
// C:\Program Files\X\svc.exe lets C:\Program.exe run as LocalSystem, so it is always quoted.
std::wstring QuotedBinaryPath(std::wstring_view image_path);

}  // namespace brivo::host
