#pragma once
// The install log on disk and the system clock, and the process-wide log the service writes to.
#include <string>
#include <string_view>

#include "update/core/clock.h"
#include "update/core/install_log.h"

namespace brivo::update::win {

// Relative to the current directory: a service runs in the system folder, which holds the
// configuration's "Tessal\Brivo" folder.
inline constexpr std::string_view kInstallLogPath = "Tessal\\Brivo\\BrivoInstall32.log";

// Appends each entry with one write to a file opened for appending with full sharing, so
// entries of concurrent writers (threads or processes) stay whole. The folder is never
// created; any failure drops the entry.
class AppendLogFile : public LogFile {
 public:
  // Orders appends from every process that writes the log.
  static constexpr const wchar_t* kAppendMutexName = L"Global\\BrivoInstallLogAppend";

  explicit AppendLogFile(std::string path = std::string(kInstallLogPath))
      : path_(std::move(path)) {}
  void Append(std::string_view bytes) override;

 private:
  std::string path_;
};

class SystemClock : public Clock {
 public:
  UtcTime UtcNow() const override;
  FileTime FileTimeNow() const override;
};

// The process's install log (the file above, the system clock), verbose off until the
// settings are loaded.
InstallLog& ProcessLog();
const Clock& ProcessClock();

// WriteLogEntry on the process's install log.
void WriteLogEntry(LogLevel level, std::string_view text);

}  // namespace brivo::update::win
