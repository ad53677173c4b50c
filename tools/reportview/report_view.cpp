/*
 * A command-line driver that feeds report files through the feedback service's extraction and
 * aggregation pass, then prints what one machine would store and send. Run parses the options,
 * screens each file with RefusalReason, and hands the remaining files to ReadPassDumps, which
 * applies the pass caps and reports on each file through a callback. The resulting aggregate is
 * either written as files into --out or printed, and is then turned into request documents for
 * each user agent. Any refused, skipped, truncated or unwritten file sets exit code 1, but the run
 * continues so the later output still appears.
 */
#include "tools/reportview/report_view.h"

#include <filesystem>
#include <memory>
#include <set>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregate_store.h"
#include "feedback/core/aggregation_commit.h"
#include "feedback/core/aggregation_pass.h"
#include "feedback/core/native_user_data_tree.h"
#include "feedback/core/report_request.h"
#include "shared/cli/tool_conventions.h"

namespace brivo::reportview {
namespace {

using namespace brivo::feedback;

constexpr char kTool[] = "reportview";
constexpr char kUsageLine[] =
    "usage: reportview [--os NAME] [--arch NAME] [--visitor UUID] [--out DIR] FILE...\n";
constexpr char kHelp[] =
    "usage: reportview [--os NAME] [--arch NAME] [--visitor UUID] [--out DIR] FILE...\n"
    "  Runs the feedback service's sender code on report files (dump files) as if they were\n"
    "  one day's dumps of one machine: prints what each file yielded, the aggregate files the\n"
    "  machine would store and the analytics requests it would send, under the caps of the\n"
    "  service's own pass.\n"
    "  --os NAME      the OS name to report (default: this machine's, as the service names it)\n"
    "  --arch NAME    the architecture to report (default: this machine's)\n"
    "  --visitor UUID the visitor id of every request (default: a new random one per request)\n"
    "  --out DIR      write the aggregate files into the existing folder DIR instead of\n"
    "                 printing them; each file written is named\n"
    "  --             every argument after it is a file\n"
    "  --version      print the version and exit\n"
    "  -h, --help     this text\n"
    "Exit status: 0 every file was read whole; 1 a file was refused (the reason is printed),\n"
    "stopped early or is empty, or an aggregate file could not be written; 2 usage error or a\n"
    "missing --out folder.\n";

// The conversion goes through u8string so the name keeps its UTF-8 bytes whatever the platform's
// native path encoding is.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Returns the names in folder at the time of the call. An error while opening or iterating ends
// the listing and returns whatever was gathered, which may be nothing.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::u8string(folder.begin(), folder.end()), ec), end;
       !ec && it != end; it.increment(ec)) {
    names.insert(PathText(it->path().filename()));
  }
  return names;
}

// Why the sender would refuse a file, as far as can be told before it is opened; empty when it
// would not.
std::string RefusalReason(const std::string& file) {
  const std::filesystem::path path(std::u8string(file.begin(), file.end()));
  std::error_code ec;
  // If symlink_status fails, the path is treated as not a link, and CheckInputFile then supplies
  // the reason.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    return "is a link; the sender never reads through one";
  }
  const cli::InputFileCheck check = cli::CheckInputFile(file, kMaxReportFileBytes, true);
  switch (check.state) {
    case cli::InputFileState::kUsable:
      return {};
    case cli::InputFileState::kTooLarge:
      return "is larger than the " + std::to_string(kMaxReportFileBytes) +
             " bytes the sender reads; it would be discarded unread";
    case cli::InputFileState::kEmpty:
      return "is empty: no report in it";
    // Any other state, such as a missing file or a folder, uses the checker's own reason text; the
    // tests expect "No such file" and "is a folder" from it.
    default:
      return check.reason;
  }
}

// Returns the same id for every request, so output with --visitor is identical from run to run.
class FixedVisitorId : public VisitorIdSource {
 public:
  explicit FixedVisitorId(std::string id) : id_(std::move(id)) {}
  std::string NewVisitorId() override { return id_; }

 private:
  std::string id_;
};

const char* OutcomeText(ExtractionOutcome outcome) {
  switch (outcome) {
    case ExtractionOutcome::kComplete:
      return "read";
    case ExtractionOutcome::kStoppedEarly:
      return "stopped early";
    case ExtractionOutcome::kRefused:
      return "refused: cannot be opened for reading";
    case ExtractionOutcome::kBusy:
      return "busy (still being written)";
  }
  // This is reached only for a value outside the four enumerators.
  return "?";
}

}  // namespace

int Run(const std::vector<std::string>& args, const MachineNames& running, const std::string& today,
        std::ostream& out, std::ostream& err) {
  MachineNames machine = running;
  std::string visitor;
  std::string out_dir;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and advances i past it. Returns false when the
    // option is the last argument.
    auto value = [&](std::string& target) {
      if (i + 1 >= args.size()) return false;
      target = args[++i];
      return true;
    };
    // Help and version take effect wherever they appear, even after other arguments, and end the
    // run before any file is checked.
    if (cli::IsHelpOption(a)) {
      out << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(a)) return cli::PrintVersion(out, kTool);
    bool ok = true;
    if (a == "--os") {
      ok = value(machine.os);
    } else if (a == "--arch") {
      ok = value(machine.arch);
    } else if (a == "--visitor") {
      ok = value(visitor);
    } else if (a == "--out") {
      // An empty --out value counts as missing, because an empty out_dir later means "print
      // instead of write".
      ok = value(out_dir) && !out_dir.empty();
    } else if (a == "--") {
      // After "--", every remaining argument is a file, even one that begins with "-".
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return cli::UsageError(err, kTool, cli::UnknownOption(a), kUsageLine);
    } else {
      files.push_back(a);
    }
    // ok is checked after the branches so that every option missing its value produces the same
    // message.
    if (!ok) return cli::UsageError(err, kTool, a + " needs a non-empty value", kUsageLine);
  }
  if (files.empty()) return cli::UsageError(err, kTool, "no report file given", kUsageLine);
  // The folder is checked before any file is read, so a bad --out gives exit 2 with nothing on
  // standard output.
  if (!out_dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::u8string(out_dir.begin(), out_dir.end()), ec)) {
      cli::FileError(err, kTool, out_dir,
                     "--out needs an existing folder; this one does not exist or is not a folder");
      return 2;
    }
  }

  NativeUserDataTree fs;
  ApiNameMap api;
  UsageReportExtractor extractor(api, machine);
  UsageAggregate aggregate;
  int exit_code = 0;
  std::vector<std::string> readable;
  // A refused file is reported and dropped without stopping the others; only files that pass
  // RefusalReason reach the pass.
  for (const std::string& file : files) {
    const std::string refusal = RefusalReason(file);
    if (!refusal.empty()) {
      cli::FileError(err, kTool, file, "refused: " + refusal);
      exit_code = 1;
      continue;
    }
    readable.push_back(file);
  }
  // The service's own reading of a pass, caps and all; only the deleting is left out.
  const PassCaps caps;
  AggregationSummary summary;
  ReadPassDumps(
      fs, extractor, aggregate, readable, caps, summary,
      [&](const std::string& file, const ExtractionResult* r) {
        // r is null for a file the pass did not read because the dumps before it used up the day's
        // byte budget.
        if (!r) {
          out << file << ": not read: past the " << caps.dated_folder_bytes
              << " bytes of dumps the service reads from one day\n";
          exit_code = 1;
          return;
        }
        // Refused and busy results go to err as errors. Read and stopped-early results go to out,
        // with the byte offset and the counts reached.
        if (r->outcome == ExtractionOutcome::kRefused || r->outcome == ExtractionOutcome::kBusy) {
          cli::FileError(err, kTool, file, OutcomeText(r->outcome));
          exit_code = 1;
          return;
        }
        out << file << ": " << OutcomeText(r->outcome) << " at byte " << r->offset << ", "
            << r->values << " values, " << r->reports << " reports with a user agent\n";
        // A stopped-early file still adds what it yielded to the aggregate, but it marks the run
        // as failed.
        if (r->outcome != ExtractionOutcome::kComplete) exit_code = 1;
      });
  // The files beyond the pass's dump count are reported here by number, taken from readable's
  // size.
  if (readable.size() > kMaxPassDumps) {
    out << readable.size() - kMaxPassDumps << " file(s) past the " << kMaxPassDumps
        << " dumps of one pass not read\n";
    exit_code = 1;
  }
  // Names any pass cap that was reached, for example new entries beyond the entry cap, or texts
  // that were cut.
  out << CapsNotice(summary, caps);

  if (!out_dir.empty()) {
    // Aggregate file numbering starts at 1, which gives names such as FeedbackData<today>-1.txt in
    // the tests.
    std::int32_t sequence = 1;
    // The names present after the write but not before it are printed. A file that replaced one of
    // the same name is therefore not listed.
    const std::set<std::string> before = FolderNames(out_dir);
    const int written = WriteAggregateFiles(aggregate, fs, out_dir, today, sequence);
    for (const std::string& name : FolderNames(out_dir)) {
      if (!before.contains(name)) out << "wrote " << fs.Join(out_dir, name) << "\n";
    }
    out << "wrote " << written << " of " << aggregate.size() << " aggregate file(s) into "
        << out_dir << "\n";
    // A written count below aggregate.size() means some entries could not be stored there; the
    // shortfall is reported and sets exit 1.
    if (static_cast<std::size_t>(written) != aggregate.size()) {
      err << kTool << ": " << out_dir << ": "
          << aggregate.size() - static_cast<std::size_t>(written)
          << " aggregate file(s) could not be written there\n";
      exit_code = 1;
    }
  } else {
    // Printed files are numbered from 1 in the aggregate's entry order.
    int n = 1;
    for (const auto& [key, counts] : aggregate.entries()) {
      out << "=== " << AggregateFileName(today, n++) << " ===\n"
          << FormatAggregateFile(key, counts);
    }
  }

  // Without --visitor, each request gets a new random id, so the output differs between runs.
  std::unique_ptr<VisitorIdSource> ids;
  if (visitor.empty()) {
    ids = std::make_unique<RandomVisitorIds>();
  } else {
    ids = std::make_unique<FixedVisitorId>(visitor);
  }
  for (const auto& [key, counts] : aggregate.entries()) {
    // A series may hold fewer entries than its unbounded size; the difference is printed as
    // requests not sent.
    ReportSeries series(key, counts);
    out << "=== " << series.size() << " request(s) for user agent \"" << key.UserAgent
        << "\" ===\n";
    if (series.unbounded_size() > series.size())
      out << series.unbounded_size() - series.size() << " request(s) past " << series.size()
          << " not sent\n";
    // Next fills entry until the series runs out, and one request document is printed for each
    // entry.
    for (ReportEntry entry; series.Next(entry);)
      out << BuildRequestDocument(key, entry, ids->NewVisitorId()) << "\n";
  }
  // Requests are printed even when exit_code is 1, built from whatever the aggregate holds.
  return exit_code;
}

}  // namespace brivo::reportview
