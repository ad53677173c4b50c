#pragma once
// Download of a flavour's signed package into a fresh temporary folder, its verification, and
// the installer file written from the verified content; then the installer's start.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "update/core/https_fetch.h"
#include "update/core/install_log.h"
#include "update/core/player_flavour.h"
#include "update/core/stop_signal.h"
#include "update/core/update_check.h"
#include "update/core/update_settings.h"

namespace brivo::update {

inline constexpr std::string_view kDownloadUserAgent = "Download Brivo Player Installer/1.0";
inline constexpr std::string_view kInstallerFileName = "BrivoPlayerInstaller.exe";
inline constexpr std::string_view kTempFileName = "bpi.tmp";
inline constexpr std::size_t kTempPathMaxChars = 260;
// The body is read in pieces of at most this size into one buffer.
inline constexpr std::uint32_t kDownloadChunkBytes = 64 * 1024;

class OutputFile {
 public:
  virtual ~OutputFile() = default;  // closes the file if Close was not called
  virtual bool Write(const char* data, std::size_t size) = 0;
  virtual bool Close() = 0;
};

// The file-system side of a download. Paths are UTF-8.
class DownloadSystem {
 public:
  virtual ~DownloadSystem() = default;
  virtual std::uint32_t LastError() const = 0;
  // The temporary-files folder (with its trailing separator); fails when it needs more than
  // 260 characters.
  virtual bool TempPath(std::string& path) = 0;
  // A new GUID in registry form, braces included. False when none could be created; true with
  // an empty text when it could not be formatted.
  virtual bool NewGuid(std::string& text) = 0;
  // GetTempFileNameW(folder, "BPI", 0): creates a unique empty file and names it.
  virtual bool UniqueFileName(const std::string& folder, std::string& name) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  virtual bool CreateFolder(const std::string& path) = 0;
  virtual bool RemoveFolder(const std::string& path) = 0;
  // GENERIC_WRITE, no sharing, CREATE_ALWAYS; null on failure.
  virtual std::unique_ptr<OutputFile> CreateFile(const std::string& path) = 0;
  // The whole file; empty when it is empty, cannot be read or holds more than `max_bytes`
  // (sizes are 64-bit: a file too large for memory is never read).
  virtual std::string ReadWholeFile(const std::string& path, std::uint64_t max_bytes) = 0;
  // The full path of a name relative to the current directory; empty on failure.
  virtual std::string FullPath(std::string_view relative) = 0;
};

// VerifySignedPackage as the download uses it.
class PackageVerifier {
 public:
  virtual ~PackageVerifier() = default;
  virtual bool Verify(std::span<const unsigned char> data, std::string& content,
                      std::uint32_t& system_error) = 0;
};

struct DownloadResult {
  bool ok = false;
  std::uint32_t system_error = 0;
  std::string installer_path;  // full path of the file written from the verified content
  // A stop was requested before the download or the verification, or a request the stop
  // cut short failed: no failure entry is written.
  bool stopped = false;
};

struct DownloadDeps {
  HttpsRequestFactory& https;
  std::string_view host;
  DownloadSystem& files;
  PackageVerifier& verifier;
  InstallLog& log;
  // Polled before the download, before the verification and before the launch, and when a
  // request step fails (the stop ends the request in flight).
  const StopSignal& stop = NoStop();
  // A package body of more bytes is refused as it arrives (kDownloadPackageTooLarge).
  std::uint64_t package_size_limit = DefaultPackageSizeLimit();
};

DownloadResult DownloadAndVerify(const PlayerFlavour& flavour, const DownloadDeps& deps);

// Process creation for the installer.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual std::uint32_t LastError() const = 0;
  // CreateProcessW(application, command line, detached, default error mode); the handles it
  // returns are closed before it returns.
  virtual bool Launch(const std::string& application, const std::string& command_line) = 0;
};

// The installer's command line: its full path quoted, then the mode switches.
std::string InstallerCommandLine(std::string_view installer_path, bool patch);

// LaunchInstaller: starts the file at `installer_path` (full path) and nothing else.
UpdateResult LaunchInstaller(ProcessLauncher& launcher, InstallLog& log,
                             std::string_view installer_path, bool patch);

// UpdateFlavour: download, verify, write, start.
class PackageUpdater : public FlavourUpdater {
 public:
  PackageUpdater(const DownloadDeps& deps, ProcessLauncher& launcher)
      : deps_(deps), launcher_(launcher) {}
  UpdateResult UpdateFlavour(const PlayerFlavour& flavour) override;

 private:
  DownloadDeps deps_;
  ProcessLauncher& launcher_;
};

}  // namespace brivo::update
