#include "tools/installlog/installlog_tool.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>

#include "update/core/event_codes.h"

namespace brivo::tools {

namespace {

using update::EventDetail;
using update::LogLevel;

constexpr std::uintmax_t kMaxLogBytes = 512ull * 1024 * 1024;

constexpr char kUsage[] =
    "usage: installlog [--level info|warning|error] [--codes] LOGFILE\n"
    "  Prints each entry of an update-service install log (UTF-16LE) with its time (UTC),\n"
    "  level and the meaning of its event code.\n"
    "  --level L  only entries at level L or more severe\n"
    "  --codes    list every known event code and exit\n";

std::string Hex(std::int64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << static_cast<std::uint32_t>(value);
  return s.str();
}

std::string DetailText(EventDetail detail, const std::string& rest) {
  if (rest.empty()) return {};
  switch (detail) {
    case EventDetail::kSystemError: {
      std::string out = "system error " + rest;
      try {
        const long long n = std::stoll(rest);
        if (n < 0) out += " (" + Hex(n) + ")";
      } catch (...) {
        // Not a number: shown as written.
      }
      return out;
    }
    case EventDetail::kControlCode:
      return "control code " + rest;
    case EventDetail::kText:
      return rest;
    case EventDetail::kNone:
      return "extra text: " + rest;
  }
  return rest;
}

bool ReadWhole(const std::string& utf8_path, std::string& bytes, std::string& why) {
  const std::u8string u8(utf8_path.begin(), utf8_path.end());
  const std::filesystem::path path(u8);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    why = ec.message();
    return false;
  }
  if (size > kMaxLogBytes) {
    why = "file is larger than 512 MiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot be opened";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--codes") {
      for (const auto& e : update::AllEvents()) {
        out << e.code << " [" << update::LevelWord(e.level) << "] " << e.area << ": "
            << e.meaning << "\n";
      }
      return 0;
    }
    if (a == "--level") {
      const auto level = i + 1 < args.size() ? update::LevelFromWord(args[i + 1]) : std::nullopt;
      if (!level) {
        err << "installlog: --level needs info, warning or error\n" << kUsage;
        return 2;
      }
      minimum = *level;
      ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      err << "installlog: unknown option " << a << "\n" << kUsage;
      return 2;
    }
    if (file) {
      err << "installlog: only one log file can be read\n" << kUsage;
      return 2;
    }
    file = a;
  }
  if (!file) {
    err << kUsage;
    return 2;
  }
  std::string bytes;
  std::string why;
  if (!ReadWhole(*file, bytes, why)) {
    err << "installlog: " << *file << ": " << why << "\n";
    return 2;
  }
  const update::ParsedLog log = update::ParseInstallLog(bytes);
  for (const auto& record : log.records) {
    if (static_cast<int>(record.level) < static_cast<int>(minimum)) continue;
    out << DescribeRecord(record) << "\n";
  }
  for (const auto& problem : log.problems) {
    err << "installlog: " << *file;
    if (problem.line != 0) err << ": line " << problem.line;
    err << ": " << problem.message << "\n";
  }
  return log.problems.empty() ? 0 : 1;
}

}  // namespace brivo::tools
