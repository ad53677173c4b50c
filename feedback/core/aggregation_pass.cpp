#include "feedback/core/aggregation_pass.h"

#include <cstdio>
#include <map>

#include "feedback/core/aggregate_store.h"

namespace brivo::feedback {

namespace {
// The dated folder of a dump: its path up to the last separator.
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}
}  // namespace

AggregationSummary RunAggregationPass(UserDataTree& files, UsageReportExtractor& extractor,
                                      UsageAggregate& aggregate,
                                      const std::vector<std::string>& dumps,
                                      const std::string& feedback_folder,
                                      const std::string& date, PassCaps caps) {
  AggregationSummary summary;
  if (dumps.empty()) return summary;
  aggregate.Clear();
  aggregate.set_max_entries(caps.entries);
  std::map<std::string, std::uint64_t> folder_bytes;
  for (const std::string& dump : dumps) {
    // The dump that crosses the cap still counts whole: a folder reads at most one dump past it.
    std::uint64_t& read = folder_bytes[FolderOf(dump)];
    if (read >= caps.dated_folder_bytes) {
      ++summary.over_cap;
      files.Delete(dump);
      continue;
    }
    const ExtractionResult result = extractor.ExtractFile(files, dump, aggregate);
    read += result.offset;
    if (result.outcome == ExtractionOutcome::kBusy) {
      // A connection still open across midnight: deleting it now would lose the rest.
      ++summary.busy;
      continue;
    }
    if (result.outcome == ExtractionOutcome::kRefused) {
      ++summary.refused;
    } else {
      ++summary.extracted;
    }
    files.Delete(dump);
  }
  summary.refused_entries = aggregate.dropped();
  if (summary.over_cap > 0 || summary.refused_entries > 0) {
    std::printf("Feedback Service: caps reached, reports dropped: %d dumps past %llu bytes of "
                "one day, %llu new entries past %llu\n",
                summary.over_cap, static_cast<unsigned long long>(caps.dated_folder_bytes),
                static_cast<unsigned long long>(summary.refused_entries),
                static_cast<unsigned long long>(caps.entries));
    std::fflush(stdout);
  }
  // Numbering restarts every pass; names already taken are skipped, never overwritten.
  std::int32_t sequence = 1;
  summary.written = WriteAggregateFiles(aggregate, files, feedback_folder, date, sequence);
  aggregate.Clear();
  return summary;
}

}  // namespace brivo::feedback
