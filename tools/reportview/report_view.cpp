#include "tools/reportview/report_view.h"

#include <memory>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregate_store.h"
#include "feedback/core/native_sender_files.h"
#include "feedback/core/report_request.h"

namespace brivo::reportview {
namespace {

using namespace brivo::feedback;

constexpr const char* kUsage =
    "usage: reportview [--os NAME] [--arch NAME] [--visitor UUID] [--out DIR] FILE...\n";

class FixedVisitorId : public VisitorIdSource {
 public:
  explicit FixedVisitorId(std::string id) : id_(std::move(id)) {}
  std::string NewVisitorId() override { return id_; }

 private:
  std::string id_;
};

const char* OutcomeText(ExtractionOutcome outcome) {
  switch (outcome) {
    case ExtractionOutcome::kComplete: return "read";
    case ExtractionOutcome::kStoppedEarly: return "stopped early";
    case ExtractionOutcome::kRefused: return "refused (missing, a link, unreadable or over 5,253,120 bytes)";
    case ExtractionOutcome::kBusy: return "busy (still being written)";
  }
  return "?";
}

}  // namespace

int Run(const std::vector<std::string>& args, const MachineNames& running,
        const std::string& today, std::ostream& out, std::ostream& err) {
  MachineNames machine = running;
  std::string visitor;
  std::string out_dir;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= args.size()) return false;
      target = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "--os") {
      ok = value(machine.os);
    } else if (a == "--arch") {
      ok = value(machine.arch);
    } else if (a == "--visitor") {
      ok = value(visitor);
    } else if (a == "--out") {
      ok = value(out_dir) && !out_dir.empty();
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      ok = false;
    } else {
      files.push_back(a);
    }
    if (!ok) {
      err << kUsage;
      return 2;
    }
  }
  if (files.empty()) {
    err << kUsage;
    return 2;
  }

  NativeSenderFiles fs;
  ApiNameMap api;
  UsageReportExtractor extractor(api, machine);
  UsageAggregate aggregate;
  int exit_code = 0;
  for (const std::string& file : files) {
    const ExtractionResult r = extractor.ExtractFile(fs, file, aggregate);
    out << file << ": " << OutcomeText(r.outcome);
    if (r.outcome == ExtractionOutcome::kComplete || r.outcome == ExtractionOutcome::kStoppedEarly)
      out << " at byte " << r.offset << ", " << r.values << " values, " << r.reports
          << " reports with a user agent";
    out << "\n";
    if (r.outcome != ExtractionOutcome::kComplete) exit_code = 1;
  }

  if (!out_dir.empty()) {
    std::int32_t sequence = 1;
    const int written = WriteAggregateFiles(aggregate, fs, out_dir, today, sequence);
    out << "wrote " << written << " of " << aggregate.size() << " aggregate file(s) into "
        << out_dir << "\n";
    if (static_cast<std::size_t>(written) != aggregate.size()) exit_code = 1;
  } else {
    int n = 1;
    for (const auto& [key, counts] : aggregate.entries()) {
      out << "=== " << AggregateFileName(today, n++) << " ===\n" << FormatAggregateFile(key, counts);
    }
  }

  std::unique_ptr<VisitorIdSource> ids;
  if (visitor.empty()) {
    ids = std::make_unique<RandomVisitorIds>();
  } else {
    ids = std::make_unique<FixedVisitorId>(visitor);
  }
  for (const auto& [key, counts] : aggregate.entries()) {
    std::vector<ReportEntry> requests;
    BuildReportEntries(key, counts, requests);
    out << "=== " << requests.size() << " request(s) for user agent \"" << key.UserAgent
        << "\" ===\n";
    for (const ReportEntry& entry : requests)
      out << BuildRequestDocument(entry, ids->NewVisitorId()) << "\n";
  }
  return exit_code;
}

}  // namespace brivo::reportview
