#pragma once
// What tools/status reads from a machine, as plain data: the reading is Windows-only, the
// judging and the text are not, so every inconsistency can be tested on any machine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brivo::status {

struct ServiceFacts {
  std::string name;
  bool installed = false;
  std::string open_error;  // why it could not be looked at, when installed is unknown
  std::string state;       // "running", "stopped", ...
  bool running = false;
  std::string start_type;
  std::string binary_path;  // the registered command line
  std::string program;      // the program in it, without quotes and arguments
  bool program_exists = true;
  std::string exit_code;  // Windows exit code with its text
  std::uint32_t service_exit_code = 0;
};

struct TaskFacts {
  std::string name;
  bool exists = false;
  std::string read_error;  // the task exists (or may) but what it runs could not be read
  std::string program;
  std::string parameters;
  bool program_exists = true;
  bool enabled = true;  // false when the scheduler keeps it but will not run it
};

struct UpdateStateFacts {
  std::string key;
  bool key_exists = false;
  std::optional<std::uint64_t> last_check;  // FILETIME, UTC
  std::string last_check_local;             // the same instant in local time, when known
  std::optional<std::uint32_t> check_frequency;
  std::optional<std::uint32_t> attempts;
};

enum class ConfigRead { kRead, kMissing, kUnreadable, kUtf16, kTooShort };

struct ConfigFacts {
  std::string path;
  ConfigRead read = ConfigRead::kMissing;
  std::string read_error;
  // The keys the services read; absent ones are not listed.
  std::vector<std::pair<std::string, std::string>> values;
  const std::string* Find(const std::string& key) const;
};

struct InstallLogFacts {
  std::string path;
  bool exists = false;
  std::string read_error;
  std::size_t entries = 0;
  std::vector<std::string> last_entries;  // described, oldest first
  std::vector<std::string> problems;
};

struct FeedbackDataFacts {
  std::string user_folder;  // ...\Tessaline\Brivo Player of the user running this tool
  bool folder_exists = false;
  bool port_file_exists = false;
  std::string port_file_text;
  std::size_t dated_folders = 0;
  std::size_t dumps = 0;
  std::size_t aggregate_files = 0;
  std::size_t aggregate_files_sent = 0;
};

struct MachineStatus {
  ServiceFacts update_service;
  ServiceFacts feedback_service;
  TaskFacts task;
  UpdateStateFacts update_state;
  ConfigFacts config;
  InstallLogFacts install_log;
  FeedbackDataFacts feedback_data;
};

}  // namespace brivo::status
