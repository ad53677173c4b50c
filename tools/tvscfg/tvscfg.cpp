// tvscfg: reads and changes the system-wide configuration file the way both services do.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "shared/cli/tool_conventions.h"
#include "shared/settings/config_store.h"
#include "shared/settings/settings_file.h"
#include "shared/settings/win/windows_settings_storage.h"
#include "shared/win32/utf.h"

namespace {

namespace cli = brivo::cli;

constexpr char kTool[] = "tvscfg";
// Passed with every usage error, so a mistyped command gets the short form rather than the whole
// help text.
constexpr char kUsageLine[] = "usage: tvscfg path | get KEY | set KEY VALUE\n";
constexpr char kHelp[] =
    "usage: tvscfg path | get KEY | set KEY VALUE\n"
    "  Reads and changes tvs.cfg (in the 32-bit system folder, Tessal\\Brivo) the way both\n"
    "  services do: a change is saved atomically, or in place when another program holds the\n"
    "  file open.\n"
    "  path           print where the file is\n"
    "  get KEY        print the value (KEY= with nothing after it reads as not set, as the\n"
    "                 services read it)\n"
    "  set KEY VALUE  set the value and save the file\n"
    "  --version      print the version and exit\n"
    "  -h, --help     this text\n"
    "Exit status: 0 done; 1 get: the key is not set (or there is no file), set: not saved (the\n"
    "reason is printed); 2 usage error, or a key or value the file cannot hold; 3 the file\n"
    "exists but cannot be read or is not in a format the services read (UTF-16, 1-3 bytes).\n";
// Returned by both get and set whenever Load refuses a file that exists; the help text lists it as
// status 3.
constexpr int kExitUnreadable = 3;

// Takes the text before the last backslash as the folder, so "C:\a\b\tvs.cfg" checks "C:\a\b".
// With no backslash, find_last_of gives npos and the whole string is checked.
bool FolderExists(const std::string& file) {
  const std::string folder = file.substr(0, file.find_last_of('\\'));
  const DWORD attributes = ::GetFileAttributesW(brivo::win::Widen(folder).c_str());
  // A plain file with the folder's name, or a failed attribute lookup, gives false.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Loads the file; on a file that exists but was not parsed says why and returns false.
bool Load(const std::string& path, SASM::SettingsStorage::ReadResult& read,
          SASM::SettingsEncoding& encoding) {
  SASM::win::WindowsSettingsStorage storage;
  std::string bytes;
  // Read sorts the outcome into kRead, kMissing or kFailed; only kRead leaves bytes worth
  // checking.
  read = storage.Read(path, bytes);
  if (read == SASM::SettingsStorage::ReadResult::kFailed) {
    std::cerr << kTool << ": " << path << ": cannot be read (error "
              << cli::DescribeWindowsError(::GetLastError()) << ")\n";
    return false;
  }
  // Parsed even for a missing file, whose bytes are empty. Both checks below need kRead, so a
  // missing file passes as loadable.
  encoding = SASM::ParseSettings(bytes).encoding;
  if (read == SASM::SettingsStorage::ReadResult::kRead &&
      encoding == SASM::SettingsEncoding::kUtf16) {
    std::cerr << kTool << ": " << path
              << ": is UTF-16; the services read only 8-bit text (save it as UTF-8)\n";
    return false;
  }
  // An empty file holds no settings and is accepted. A non-empty one the parser leaves kNotRead
  // (the help text puts this at 1-3 bytes) is refused, since the services ignore it.
  if (read == SASM::SettingsStorage::ReadResult::kRead && !bytes.empty() &&
      encoding == SASM::SettingsEncoding::kNotRead) {
    std::cerr << kTool << ": " << path << ": is too short to hold a setting (" << bytes.size()
              << " bytes); the services ignore it\n";
    return false;
  }
  return true;
}

int Get(const std::string& path, const std::string& key) {
  SASM::SettingsStorage::ReadResult read;
  SASM::SettingsEncoding encoding;
  // Load runs first, so an unreadable or unsupported file exits 3 before the missing-file case can
  // exit 1.
  if (!Load(path, read, encoding)) return kExitUnreadable;
  if (read == SASM::SettingsStorage::ReadResult::kMissing) {
    std::cerr << kTool << ": " << path << ": does not exist, so " << key << " is not set\n";
    return 1;
  }
  SASM::win::WindowsSettingsStorage storage;
  SASM::SettingsFile file(path, storage);
  // The first entry whose key matches exactly wins; a later duplicate of the same key is never
  // printed.
  for (const SASM::SettingsEntry& entry : file.entries()) {
    if (entry.key == key) {
      std::cout << entry.value << "\n";
      return 0;
    }
  }
  std::cerr << kTool << ": " << key << " is not set in " << path << "\n";
  return 1;
}

int Set(const std::string& path, const std::string& key, const std::string& value) {
  SASM::win::WindowsSettingsStorage storage;
  SASM::SettingsFile file(path, storage);
  // Key and value are checked before the disk is read. A key or value the file cannot hold is
  // therefore a usage error even when the file itself is unreadable.
  if (!file.Set(key, value)) {
    return cli::UsageError(std::cerr, kTool,
                           "the file cannot hold the key '" + key +
                               "' or its value (empty key, '=' in the key, or a line break)",
                           kUsageLine);
  }
  SASM::SettingsStorage::ReadResult read;
  SASM::SettingsEncoding encoding;
  // The file on disk is checked before saving, so one the services cannot read, such as UTF-16, is
  // not overwritten; a missing file passes this check.
  if (!Load(path, read, encoding)) {
    std::cerr << kTool << ": nothing was saved\n";
    return kExitUnreadable;
  }
  // The tool never creates the folder; without it Save is not tried, and the exit is 1.
  if (!FolderExists(path)) {
    std::cerr << kTool << ": " << path << ": not saved: its folder does not exist (the player's "
              << "installer makes it)\n";
    return 1;
  }
  if (!file.Save()) {
    std::cerr << kTool << ": " << path << ": not saved (error "
              << cli::DescribeWindowsError(::GetLastError()) << ")\n";
    return 1;
  }
  std::cout << "saved " << key << " in " << path << "\n";
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Each wide argument is narrowed once, so every later comparison and the settings code work on
  // std::string.
  for (int i = 1; i < argc; ++i) args.push_back(brivo::win::Narrow(argv[i]));
  // Help and version are honoured anywhere on the line, before the verb is checked, so "set
  // --help" prints help instead of failing.
  for (const std::string& a : args) {
    if (cli::IsHelpOption(a)) {
      std::cout << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(a)) return cli::PrintVersion(std::cout, kTool);
  }
  if (args.empty()) return cli::UsageError(std::cerr, kTool, "no command given", kUsageLine);
  const std::string& verb = args[0];
  // A lone "-" is not treated as an option and falls through to the unknown-command error below.
  if (verb.size() > 1 && verb[0] == '-') {
    return cli::UsageError(std::cerr, kTool, cli::UnknownOption(verb), kUsageLine);
  }
  // wanted counts the verb with its arguments: path 1, get 2, set 3, and 0 marks an unknown verb.
  // For example, "get A B" gives 3 args against 2 and reports "'get' takes 1 argument(s), not 2".
  const std::size_t wanted = verb == "path" ? 1 : verb == "get" ? 2 : verb == "set" ? 3 : 0;
  if (wanted == 0) {
    return cli::UsageError(std::cerr, kTool, "unknown command '" + verb + "'", kUsageLine);
  }
  if (args.size() != wanted) {
    return cli::UsageError(std::cerr, kTool,
                           "'" + verb + "' takes " + std::to_string(wanted - 1) +
                               " argument(s), not " + std::to_string(args.size() - 1),
                           kUsageLine);
  }
  // Looked up only after the arguments are valid; an empty result ends even the path command with
  // status 1.
  const std::string& path = SASM::ConfigurationFilePath();
  if (path.empty()) {
    std::cerr << kTool << ": the system folder is unknown, so tvs.cfg cannot be located\n";
    return 1;
  }
  if (verb == "path") {
    std::cout << path << "\n";
    return 0;
  }
  if (verb == "get") return Get(path, args[1]);
  return Set(path, args[1], args[2]);
}
