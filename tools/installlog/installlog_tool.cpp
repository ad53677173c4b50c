/*
 * Implements the installlog command: parse the arguments, read the whole log under a size limit,
 * parse it with ParseInstallLog, and print each record at or above the chosen level with its event
 * code explained. Parse problems go to err afterwards. Arguments are handled in order, so --help,
 * --version or --codes returns before any file is read, and the first bad option decides the usage
 * error.
 */
#include "tools/installlog/installlog_tool.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>

#include "shared/cli/tool_conventions.h"
#include "update/core/event_codes.h"

namespace brivo::tools {

namespace {

using update::EventDetail;
using update::LogLevel;

// The whole log is read into one string, so this 512 MiB cap passed to CheckInputFile bounds the
// memory used.
constexpr std::uintmax_t kMaxLogBytes = 512ull * 1024 * 1024;

constexpr char kTool[] = "installlog";
constexpr char kUsageLine[] = "usage: installlog [--level info|warning|error] LOGFILE | --codes\n";
constexpr char kHelp[] =
    "usage: installlog [--level info|warning|error] LOGFILE | --codes\n"
    "  Prints each entry of an update-service install log (UTF-16LE) with its time (UTC),\n"
    "  level and the meaning of its event code; Windows error codes with their text.\n"
    "  --level L  only entries at level L or more severe\n"
    "  --codes    list every known event code and exit\n"
    "  --version  print the version and exit\n"
    "  -h, --help this text\n"
    "Exit status: 0 the whole log was read; 1 parts were damaged or cut off, or the log is\n"
    "empty; 2 usage error or a file that cannot be read (missing, a folder, unreadable).\n";

std::string DetailText(EventDetail detail, const std::string& rest) {
  // An empty result makes DescribeRecord add nothing after the event meaning.
  if (rest.empty()) return {};
  switch (detail) {
    case EventDetail::kSystemError: {
      // Logged as a signed decimal (HRESULTs come out negative): shown with the system's text.
      try {
        std::size_t used = 0;
        // stoll throws on text without digits and on overflow, and both are caught below. used
        // catches trailing text, so "5x" is shown as written.
        const long long n = std::stoll(rest, &used);
        // Both signed and unsigned 32-bit forms are accepted. The cast wraps negative values, so
        // -1 becomes 4294967295 (0xFFFFFFFF) before it is described.
        if (used == rest.size() && n >= INT32_MIN && n <= UINT32_MAX) {
          return "system error " + cli::DescribeWindowsError(static_cast<std::uint32_t>(n));
        }
      } catch (...) {
        // Not a number: shown as written.
      }
      // Reached for non-numbers and for values outside the 32-bit range.
      return "system error " + rest;
    }
    case EventDetail::kControlCode:
      return "control code " + rest;
    case EventDetail::kText:
      return rest;
    case EventDetail::kNone:
      return "extra text: " + rest;
  }
  // Only reached for a detail value outside the named cases.
  return rest;
}

bool ReadWhole(const std::string& utf8_path, std::string& bytes, std::string& why) {
  // Building the path from a u8string keeps non-ASCII UTF-8 names intact on Windows, where a plain
  // narrow string would be read in the ANSI code page.
  const std::u8string u8(utf8_path.begin(), utf8_path.end());
  const std::filesystem::path path(u8);
  const cli::InputFileCheck check = cli::CheckInputFile(utf8_path, kMaxLogBytes, false);
  if (check.state != cli::InputFileState::kUsable) {
    why = check.reason;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot be opened";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching end of file is expected; only bad() marks a real read failure.
  if (in.bad()) {
    why = "read error";
    return false;
  }
  return true;
}

}  // namespace

std::string DescribeRecord(const update::LogRecord& record) {
  std::string line = update::FormatTime(record.time) + " [" +
                     std::string(update::LevelWord(record.level)) + "] " + record.text;
  // A record without an event code is printed as its time, level and text only.
  if (!record.code) return line;
  const update::EventInfo* info = update::FindEvent(*record.code);
  if (!info) return line + "  -- unknown event code";
  line += "  -- " + std::string(info->area) + ": " + std::string(info->meaning);
  const std::string detail = DetailText(info->detail, record.rest);
  if (!detail.empty()) line += "; " + detail;
  return line;
}

int RunInstallLogTool(const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err) {
  LogLevel minimum = LogLevel::kInfo;
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (cli::IsHelpOption(a)) {
      out << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(a)) return cli::PrintVersion(out, kTool);
    if (a == "--codes") {
      for (const auto& e : update::AllEvents()) {
        out << e.code << " [" << update::LevelWord(e.level) << "] " << e.area << ": "
            << e.meaning << "\n";
      }
      return 0;
    }
    if (a == "--level") {
      // --level as the last argument has no value and fails the same way as an unknown word. The
      // ++i below skips the value once it is accepted.
      const auto level = i + 1 < args.size() ? update::LevelFromWord(args[i + 1]) : std::nullopt;
      if (!level) {
        return cli::UsageError(err, kTool, "--level needs info, warning or error", kUsageLine);
      }
      minimum = *level;
      ++i;
      continue;
    }
    // A lone "-" does not count as an option, so it is taken as a file name.
    if (a.size() > 1 && a[0] == '-') {
      return cli::UsageError(err, kTool, cli::UnknownOption(a), kUsageLine);
    }
    if (file) {
      return cli::UsageError(err, kTool, "only one log file can be read, not also '" + a + "'",
                             kUsageLine);
    }
    file = a;
  }
  if (!file) return cli::UsageError(err, kTool, "no log file given", kUsageLine);
  std::string bytes;
  std::string why;
  if (!ReadWhole(*file, bytes, why)) {
    cli::FileError(err, kTool, *file, why);
    return 2;
  }
  // An empty log exits with 1 before parsing, as the help text promises.
  if (bytes.empty()) {
    cli::FileError(err, kTool, *file, "is empty: the service has written no entry to it");
    return 1;
  }
  const update::ParsedLog log = update::ParseInstallLog(bytes);
  for (const auto& record : log.records) {
    // The comparison uses the enum's integer values, so it relies on info, warning and error
    // having ascending values. With --level warning, info entries are skipped.
    if (static_cast<int>(record.level) < static_cast<int>(minimum)) continue;
    out << DescribeRecord(record) << "\n";
  }
  for (const auto& problem : log.problems) {
    err << "installlog: " << *file;
    // A line of 0 marks a problem that is not tied to any one line.
    if (problem.line != 0) err << ": line " << problem.line;
    err << ": " << problem.message << "\n";
  }
  // Records are still printed when problems exist; only the exit status reports them.
  return log.problems.empty() ? 0 : 1;
}

}  // namespace brivo::tools
