/*
 * Maps the host program's first argument to a command, and wraps the service binary path in quotes
 * for the service manager.
 */
#include "shared/service_host/command_line.h"

namespace brivo::host {

HostCommand ClassifyArgument(const wchar_t* first_argument) {
  // No argument at all selects running as a service.
  if (first_argument == nullptr) return HostCommand::kRunService;
  const std::wstring_view arg(first_argument);
  if (arg == L"-install") return HostCommand::kInstall;
  if (arg == L"-uninstall") return HostCommand::kUninstall;
  return HostCommand::kOther;
}

std::wstring QuotedBinaryPath(std::wstring_view image_path) {
  // A path already wrapped in quotes comes back unchanged, so it is never quoted twice. A single
  // quote character, with size 1, still gets wrapped.
  if (image_path.size() >= 2 && image_path.front() == L'"' && image_path.back() == L'"') {
    return std::wstring(image_path);
  }
  std::wstring quoted;
  quoted.reserve(image_path.size() + 2);
  quoted += L'"';
  quoted += image_path;
  quoted += L'"';
  return quoted;
}

}  // namespace brivo::host
