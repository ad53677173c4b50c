// status: what this machine's services are doing, in one command. Reads only; sends nothing.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "shared/cli/tool_conventions.h"
#include "shared/win32/utf.h"
#include "tools/status/machine_reading_win.h"
#include "tools/status/status_report.h"

namespace {

// Tool name passed to the shared version, usage-error and unknown-option helpers.
constexpr char kTool[] = "status";
constexpr char kUsageLine[] = "usage: status [--log-entries N]\n";
constexpr char kHelp[] =
    "usage: status [--log-entries N]\n"
    "  Shows what this machine's two services are doing: each service's state, start type,\n"
    "  program and last exit code; the hourly update task, what it runs and whether it is\n"
    "  enabled; the update state\n"
    "  (last check in local time and UTC, frequency, attempts); the update mode and verbose\n"
    "  logging from tvs.cfg; the last install-log entries with their meanings; the feedback\n"
    "  decision (consent, opt-out, throttle, the service and its published port) and the\n"
    "  running user's feedback data (dumps and aggregate files waiting). It only reads: it\n"
    "  changes nothing and makes no network request. Run it as an administrator to see\n"
    "  everything.\n"
    "  --log-entries N  how many of the last install-log entries to show (default 10, 0-1000)\n"
    "  --version        print the version and exit\n"
    "  -h, --help       this text\n"
    "Exit status: 0 everything could be read and fits together; 1 something is inconsistent or\n"
    "could not be read (listed at the end, marked '!'); 2 usage error.\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  namespace cli = brivo::cli;
  // Default used when --log-entries is not given. ReadMachine takes it as how many of the last
  // install-log entries to describe.
  std::size_t log_entries = 10;
  for (int i = 1; i < argc; ++i) {
    // Narrowed from UTF-16 so it can be compared with the shared option helpers and with 8-bit
    // literals.
    const std::string a = brivo::win::Narrow(argv[i]);
    // Help and version end parsing at once, so "-h --bogus" prints the help while "--bogus -h" is
    // a usage error.
    if (cli::IsHelpOption(a)) {
      std::cout << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(a)) return cli::PrintVersion(std::cout, kTool);
    if (a == "--log-entries") {
      // A missing value after the flag becomes empty, which fails the check below. Otherwise the
      // value argument is consumed.
      const std::string value = i + 1 < argc ? brivo::win::Narrow(argv[++i]) : "";
      // Allowing only digits and at most four characters keeps std::stoul from throwing or
      // overflowing before the 1000 bound is checked. For example, "12345" fails on length and
      // "1001" fails on the bound.
      if (value.empty() || value.size() > 4 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) > 1000) {
        return cli::UsageError(std::cerr, kTool, "--log-entries needs a number from 0 to 1000",
                               kUsageLine);
      }
      log_entries = std::stoul(value);
      continue;
    }
    // A lone "-" is not treated as an option and falls through to the unexpected-argument error.
    if (a.size() > 1 && a[0] == '-') {
      return cli::UsageError(std::cerr, kTool, cli::UnknownOption(a), kUsageLine);
    }
    return cli::UsageError(std::cerr, kTool, "unexpected argument '" + a + "'", kUsageLine);
  }
  // ReadMachine only gathers facts, and DescribeMachine only judges and formats them.
  const brivo::status::StatusReport report =
      brivo::status::DescribeMachine(brivo::status::ReadMachine(log_entries));
  std::cout << report.text;
  return report.inconsistencies.empty() ? 0 : 1;
}
