#pragma once
// The install log on disk and the system clock, and the process-wide log the service writes to.
#include <string>
#include <string_view>

#include "update/core/clock.h"
#include "update/core/install_log.h"

namespace brivo::update::win {

// Relative to the folder that holds the configuration file's "Tessal\Brivo" folder (the
// system folder a service runs in).
inline constexpr std::string_view kInstallLogPath = "Tessal\\Brivo\\BrivoInstall32.log";

// The install log beside the configuration file, whatever the current directory: a
// command-line run started in a user-writable folder must not append to a log (or a planted
// link) found there. "" when the configuration file's place is unknown (nothing is logged).
std::string InstallLogPathFor(std::string_view configuration_file_path);
const std::string& ProcessInstallLogPath();

// Appends each entry with one write to a file opened for appending with full sharing, so
// entries of concurrent writers (threads or processes) stay whole. The folder is never
// created; any failure drops the entry.
class AppendLogFile : public LogFile {
 public:
  // Orders appends from every process that writes the log.
  static constexpr const wchar_t* kAppendMutexName = L"Global\\BrivoInstallLogAppend";

  explicit AppendLogFile(std::string path) : path_(std::move(path)) {}
  void Append(std::string_view bytes) override;

 private:
  std::string path_;
};

class SystemClock : public Clock {
 public:
  UtcTime UtcNow() const override;
  FileTime FileTimeNow() const override;
};

// The process's install log (ProcessInstallLogPath, the system clock), verbose off until the
// settings are loaded.
InstallLog& ProcessLog();
const Clock& ProcessClock();

// WriteLogEntry on the process's install log.
void WriteLogEntry(LogLevel level, std::string_view text);

}  // namespace brivo::update::win
