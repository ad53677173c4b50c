#pragma once
// The aggregation pass: every ready dump is extracted into the aggregate and deleted, then the
// aggregate is written out as aggregate files.
#include <cstdint>
#include <string>
#include <vector>

#include "feedback/core/sender_file_system.h"
#include "feedback/core/usage_aggregate.h"
#include "feedback/core/usage_extraction.h"

namespace brivo::feedback {

struct AggregationSummary {
  int extracted = 0;  // dumps read (whole or in part) and deleted
  int refused = 0;    // dumps that could not be read; deleted too
  int busy = 0;       // dumps still being written; left for a later pass
  int written = 0;    // aggregate files written
};

// `dumps`: full paths of the ready dumps, in the order to read them. `date`: "%Y-%m-%d" of today.
AggregationSummary RunAggregationPass(SenderFileSystem& files, UsageReportExtractor& extractor,
                                      UsageAggregate& aggregate,
                                      const std::vector<std::string>& dumps,
                                      const std::string& feedback_folder,
                                      const std::string& date);

}  // namespace brivo::feedback
