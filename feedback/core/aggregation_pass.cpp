#include "feedback/core/aggregation_pass.h"

#include "feedback/core/aggregate_store.h"

namespace brivo::feedback {

AggregationSummary RunAggregationPass(SenderFileSystem& files, UsageReportExtractor& extractor,
                                      UsageAggregate& aggregate,
                                      const std::vector<std::string>& dumps,
                                      const std::string& feedback_folder,
                                      const std::string& date) {
  AggregationSummary summary;
  if (dumps.empty()) return summary;
  aggregate.Clear();
  for (const std::string& dump : dumps) {
    const ExtractionResult result = extractor.ExtractFile(files, dump, aggregate);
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
  // Numbering restarts every pass; names already taken are skipped, never overwritten.
  std::int32_t sequence = 1;
  summary.written = WriteAggregateFiles(aggregate, files, feedback_folder, date, sequence);
  aggregate.Clear();
  return summary;
}

}  // namespace brivo::feedback
