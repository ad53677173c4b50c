/*
 * Gathers a status snapshot of this Windows machine: both services as the service manager sees
 * them, the hourly task, the update state values in the registry, the settings file, the end of
 * the install log and the feedback data folder. ReadMachine calls each reader in turn and collects
 * their facts into one MachineStatus. The readers shown record failures as text in their facts
 * instead of stopping. ReadConfig runs before the install log and feedback readers, because the
 * log path and the EnableLocalAppData setting come from it. The feedback folder walks cap how many
 * entries they visit.
 */
#include "tools/status/machine_reading_win.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/feedback_paths.h"
#include "shared/cli/tool_conventions.h"
#include "shared/service_host/service_identity.h"
#include "shared/settings/config_store.h"
#include "shared/settings/owned_string.h"
#include "shared/settings/settings_file.h"
#include "shared/settings/win/windows_settings_storage.h"
#include "shared/win32/utf.h"
#include "tools/installlog/installlog_tool.h"
#include "tools/status/task_reading.h"
#include "tools/status/win/task_readers_win.h"
#include "update/core/install_log_reader.h"
#include "update/core/scheduled_task.h"
#include "update/core/update_state.h"
#include "update/win/install_log_win.h"
#include "update/win/registry_win.h"

namespace brivo::status {
namespace {

using brivo::win::Narrow;
using brivo::win::Widen;

// An install log larger than this is not read, and the check's reason is reported instead.
constexpr std::uint64_t kMaxLogBytes = 64ull * 1024 * 1024;
// The entry limit applies to all the feedback folder walks together, not to each one.
constexpr std::size_t kMaxFolderEntries = 100000;

std::string ErrorText(DWORD code) { return cli::DescribeWindowsError(code); }

// False for folders, and for any path whose attributes cannot be read, including missing ones.
bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program of a command line: the first argument, without its quotes.
std::string ProgramOf(const std::wstring& command_line) {
  // An empty command line gives an empty program without calling CommandLineToArgvW, which treats
  // empty input as the current program's own path.
  if (command_line.empty()) return {};
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(command_line.c_str(), &count);
  // The first argument has its quotes removed; for example, "\"C:\\a b\\svc.exe\" -run" gives C:\a
  // b\svc.exe. If parsing fails, the whole command line is used.
  std::string program = argv && count > 0 ? Narrow(argv[0]) : Narrow(command_line);
  // The argv block is a single allocation, freed with LocalFree.
  if (argv) ::LocalFree(argv);
  return program;
}

const char* StartTypeName(DWORD t) {
  switch (t) {
    case SERVICE_AUTO_START:
      return "automatic";
    case SERVICE_DEMAND_START:
      return "on demand";
    case SERVICE_DISABLED:
      return "disabled";
    default:
      return "other";
  }
}

const char* StateName(DWORD s) {
  switch (s) {
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "start pending";
    case SERVICE_STOP_PENDING:
      return "stop pending";
    case SERVICE_RUNNING:
      return "running";
    case SERVICE_PAUSED:
      return "paused";
    default:
      return "other";
  }
}

ServiceFacts ReadService(SC_HANDLE manager, const std::wstring& name) {
  ServiceFacts facts;
  facts.name = Narrow(name);
  // Without a manager, only the name and this reason are filled in; ReadMachine then appends the
  // manager's error code to the reason.
  if (!manager) {
    facts.open_error = "the service manager cannot be opened";
    return facts;
  }
  SC_HANDLE service =
      ::OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (!service) {
    const DWORD error = ::GetLastError();
    // A service that does not exist is not an error: installed stays false and open_error stays
    // empty.
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) facts.open_error = "error " + ErrorText(error);
    return facts;
  }
  facts.installed = true;
  // A single fixed-size buffer is tried. If the configuration does not fit, the call fails and
  // that failure is recorded below.
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
    facts.start_type = StartTypeName(config->dwStartType);
    const std::wstring command = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    facts.binary_path = Narrow(command);
    facts.program = ProgramOf(command);
    // The existence check applies to the parsed program, not to the full command line with its
    // arguments.
    facts.program_exists = FileExists(facts.program);
  } else {
    facts.open_error = "its configuration cannot be read: error " + ErrorText(::GetLastError());
  }
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service, &status)) {
    facts.state = StateName(status.dwCurrentState);
    facts.running = status.dwCurrentState == SERVICE_RUNNING;
    // The exit code text is recorded for every status read, including a success code.
    facts.exit_code = ErrorText(status.dwWin32ExitCode);
    // The service's own code is recorded only when the Win32 exit code marks it as
    // service-specific.
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
      facts.service_exit_code = status.dwServiceSpecificExitCode;
    }
  } else if (facts.open_error.empty()) {
    facts.open_error = "its state cannot be read: error " + ErrorText(::GetLastError());
  }
  ::CloseServiceHandle(service);
  return facts;
}

TaskFacts ReadHourlyTask() {
  win::ComTaskReader1 v1;
  win::ComTaskReader2 v2;
  // ReadTask receives readers for both task interfaces, plus FileExists to test the paths it
  // finds.
  return status::ReadTask(update::kTaskName, v1, v2, FileExists);
}

std::string LocalTimeText(std::uint64_t file_time) {
  // Splits the 64-bit FILETIME value into its low and high 32-bit halves.
  FILETIME utc{static_cast<DWORD>(file_time), static_cast<DWORD>(file_time >> 32)};
  SYSTEMTIME utc_parts{}, local{};
  // Any conversion failure gives an empty text rather than a wrong time.
  if (!::FileTimeToSystemTime(&utc, &utc_parts) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_parts, &local)) {
    return {};
  }
  char text[32];
  // The result looks like "2018-12-06 14:05:09", in the machine's local time zone.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

UpdateStateFacts ReadUpdateState() {
  update::win::WinRegistry registry;
  UpdateStateFacts facts;
  facts.key = std::string(update::kUpdateStateKey);
  // Only the 32-bit registry view is read.
  const auto view = update::RegistryView::k32;
  facts.key_exists = registry.KeyExists(view, update::kUpdateStateKey);
  // Without the key, every value stays unset.
  if (!facts.key_exists) return facts;
  facts.last_check = registry.ReadQword(view, update::kUpdateStateKey, update::kLastUpdateCheck);
  // A zero check time is kept as the value but not converted, so last_check_local stays empty.
  if (facts.last_check && *facts.last_check != 0)
    facts.last_check_local = LocalTimeText(*facts.last_check);
  facts.check_frequency =
      registry.ReadDword(view, update::kUpdateStateKey, update::kCheckFrequency);
  facts.attempts = registry.ReadDword(view, update::kUpdateStateKey, update::kUpdateAttempts);
  return facts;
}

ConfigFacts ReadConfig() {
  ConfigFacts facts;
  facts.path = SASM::ConfigurationFilePath();
  SASM::win::WindowsSettingsStorage storage;
  std::string bytes;
  switch (storage.Read(facts.path, bytes)) {
    case SASM::SettingsStorage::ReadResult::kMissing:
      facts.read = ConfigRead::kMissing;
      return facts;
    case SASM::SettingsStorage::ReadResult::kFailed:
      facts.read = ConfigRead::kUnreadable;
      // The system's last error at this point is reported as the reason.
      facts.read_error = "error " + ErrorText(::GetLastError());
      return facts;
    case SASM::SettingsStorage::ReadResult::kRead:
      break;
  }
  const SASM::ParsedSettings parsed = SASM::ParseSettings(bytes);
  switch (parsed.encoding) {
    case SASM::SettingsEncoding::kUtf16:
      // A UTF-16 file is reported by its encoding only; its entries are not listed.
      facts.read = ConfigRead::kUtf16;
      return facts;
    case SASM::SettingsEncoding::kNotRead:
      // Bytes that could not be parsed mean the file is too short, unless there are no bytes at
      // all: an empty file counts as read, with no values.
      facts.read = bytes.empty() ? ConfigRead::kRead : ConfigRead::kTooShort;
      return facts;
    default:
      facts.read = ConfigRead::kRead;
  }
  // Entries are kept in the order the parser returned them.
  for (const SASM::SettingsEntry& e : parsed.entries) facts.values.emplace_back(e.key, e.value);
  return facts;
}

InstallLogFacts ReadInstallLog(const std::string& config_path, std::size_t wanted) {
  InstallLogFacts facts;
  facts.path = update::win::InstallLogPathFor(config_path);
  const cli::InputFileCheck check = cli::CheckInputFile(facts.path, kMaxLogBytes, false);
  // A missing log is not an error: exists stays false and no reason is given.
  if (check.state == cli::InputFileState::kMissing) return facts;
  facts.exists = true;
  if (check.state != cli::InputFileState::kUsable) {
    facts.read_error = check.reason;
    return facts;
  }
  std::ifstream in(std::filesystem::path(Widen(facts.path)), std::ios::binary);
  // The whole file is read; the size check above bounded it to kMaxLogBytes at the time of the
  // check.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    facts.read_error = "read error";
    return facts;
  }
  const update::ParsedLog log = update::ParseInstallLog(bytes);
  facts.entries = log.records.size();
  // Keeps only the last `wanted` records. With 10 records and wanted 3, first is 7, so records 7
  // to 9 are described; with wanted 0, none are.
  const std::size_t first = log.records.size() > wanted ? log.records.size() - wanted : 0;
  for (std::size_t i = first; i < log.records.size(); ++i) {
    facts.last_entries.push_back(tools::DescribeRecord(log.records[i]));
  }
  for (const auto& problem : log.problems) {
    // A problem with line number 0 gets no "line N: " prefix.
    facts.problems.push_back((problem.line ? "line " + std::to_string(problem.line) + ": " : "") +
                             problem.message);
  }
  return facts;
}

std::string FirstBytes(const std::filesystem::path& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  // The string is cut to what was actually read, so a shorter or unopenable file gives fewer
  // bytes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

FeedbackDataFacts ReadFeedbackData(const ConfigFacts& config) {
  FeedbackDataFacts facts;
  wchar_t profile[MAX_PATH] = {};
  // Without the profile folder, nothing more can be located and the facts stay at their defaults.
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, profile))) return facts;
  const std::string* local = config.Find("EnableLocalAppData");
  const std::string app_data = feedback::JoinPath(
      Narrow(profile), feedback::ApplicationDataPart(false, local && SASM::ReadBool(*local)));
  facts.user_folder = feedback::JoinPath(app_data, "Tessaline\\Brivo Player");
  const std::filesystem::path folder(Widen(facts.user_folder));
  std::error_code ec;
  facts.folder_exists = std::filesystem::is_directory(folder, ec);
  if (!facts.folder_exists) return facts;
  const std::filesystem::path port = folder / feedback::kPortFileName;
  facts.port_file_exists = FileExists(Narrow(port.wstring()));
  // Only the first 64 bytes of the port file are kept.
  if (facts.port_file_exists) facts.port_file_text = FirstBytes(port, 64);

  const std::filesystem::path data = folder / feedback::kAggregatePrefix;
  std::size_t seen = 0;
  // seen counts entries across this walk and the next, and both stop once it reaches
  // kMaxFolderEntries.
  for (std::filesystem::directory_iterator it(data, ec), end;
       !ec && it != end && seen < kMaxFolderEntries; it.increment(ec), ++seen) {
    const std::string name = Narrow(it->path().filename().wstring());
    if (it->is_regular_file(ec) && feedback::IsAggregateFileName(name)) {
      ++facts.aggregate_files;
      const std::string marker(feedback::kSentMarker);
      // A file counts as sent when its first bytes equal the sent marker.
      if (FirstBytes(it->path(), marker.size()) == marker) ++facts.aggregate_files_sent;
    }
  }
  // The first walk's error is cleared so it cannot stop the second walk before it begins.
  ec.clear();
  for (std::filesystem::directory_iterator day(data / "Intermediate", ec), end;
       !ec && day != end && seen < kMaxFolderEntries; day.increment(ec), ++seen) {
    std::error_code inner;
    // Links and plain files are skipped, so only real dated folders are counted and walked.
    if (day->is_symlink(inner) || !day->is_directory(inner)) continue;
    ++facts.dated_folders;
    // Every dump entry visited also adds to the shared seen count.
    for (std::filesystem::directory_iterator dump(day->path(), inner), last;
         !inner && dump != last && seen < kMaxFolderEntries; dump.increment(inner), ++seen) {
      std::error_code kind;
      if (dump->is_regular_file(kind)) ++facts.dumps;
    }
  }
  return facts;
}

}  // namespace

MachineStatus ReadMachine(std::size_t log_entries) {
  MachineStatus m;
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // The error is saved at once, before later calls overwrite the last error.
  const DWORD manager_error = manager ? 0 : ::GetLastError();
  m.update_service = ReadService(manager, host::UpdateServiceIdentity().service_name);
  m.feedback_service = ReadService(manager, host::FeedbackServiceIdentity().service_name);
  if (!manager) {
    // Both services then carry the manager's reason followed by its error code.
    m.update_service.open_error += ": error " + ErrorText(manager_error);
    m.feedback_service.open_error += ": error " + ErrorText(manager_error);
  } else {
    ::CloseServiceHandle(manager);
  }
  m.task = ReadHourlyTask();
  m.update_state = ReadUpdateState();
  // The configuration is read before the install log and the feedback data, because both take
  // values from it.
  m.config = ReadConfig();
  m.install_log = ReadInstallLog(m.config.path, log_entries);
  m.feedback_data = ReadFeedbackData(m.config);
  return m;
}

}  // namespace brivo::status
