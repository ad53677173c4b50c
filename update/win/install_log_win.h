#pragma once
// The install log on disk and the system clock, and the process-wide log the service writes to.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/win32/unique_handle.h"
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
  // Owned by Administrators, opened only by SYSTEM and Administrators: no other user can hold
  // it to stall every entry.
  static constexpr const wchar_t* kAppendMutexSddl = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

  // `refused` is called once, with the system error, the first time the mutex cannot be used
  // because another owner made it (or it cannot be opened); from then on entries are written
  // without it, at once.
  explicit AppendLogFile(std::string path,
                         std::function<void(std::uint32_t)> refused = nullptr)
      : path_(std::move(path)), refused_(std::move(refused)) {}
  void Append(std::string_view bytes) override;
  bool LockRefused() const { return lock_refused_; }

 private:
  std::string path_;
  std::function<void(std::uint32_t)> refused_;
  std::atomic<bool> lock_refused_{false};
};

// Who owns a kernel object: GetSecurityInfo's owner, behind a seam so that every owner the
// ordering mutex may meet can be tried.
class ObjectOwnerApi {
 public:
  virtual ~ObjectOwnerApi() = default;
  // The owner SID's bytes (empty when the descriptor names no owner); returns the query's
  // system error, ERROR_SUCCESS when it was read.
  virtual std::uint32_t Owner(HANDLE object, std::vector<unsigned char>& sid);
};

// The ordering mutex of AppendLogFile: made with its restricted descriptor, or opened when it
// exists and its owner is SYSTEM or Administrators (only they could have made it so). Null, with
// the reason in `error`, otherwise (another owner or none: ERROR_INVALID_OWNER; a failed query:
// its error).
brivo::win::UniqueHandle OpenAppendMutex(unsigned long& error);
// The same for the mutex of another name, its owner read through `owners`.
brivo::win::UniqueHandle OpenAppendMutex(const wchar_t* name, ObjectOwnerApi& owners,
                                         unsigned long& error);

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
void WriteLogEntry(LogLevel level, const LogText& text);

}  // namespace brivo::update::win
