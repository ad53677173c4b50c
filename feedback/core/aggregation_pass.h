#pragma once
// The aggregation pass: every ready dump is extracted into the aggregate, then the aggregate is
// written out as aggregate files and the dumps it came from are deleted, all or nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_aggregate.h"
#include "feedback/core/usage_extraction.h"

namespace brivo::feedback {

// What one day may cost, far above any real player's day: the entries (so the aggregate files,
// and the requests that send them) one pass creates, and the bytes of dumps one dated folder
// has read. Reports beyond either are dropped, with a trace line.
inline constexpr std::size_t kMaxPassEntries = 1000;
inline constexpr std::uint64_t kMaxDatedFolderBytes = 64ull << 20;
struct PassCaps {
  std::size_t entries = kMaxPassEntries;
  std::uint64_t dated_folder_bytes = kMaxDatedFolderBytes;
};

struct AggregationSummary {
  int extracted = 0;  // dumps read (whole or in part)
  int refused = 0;    // dumps that could not be read
  int busy = 0;       // dumps still being written; left for a later pass
  int over_cap = 0;   // dumps of a dated folder past its byte cap, not read
  std::uint64_t refused_entries = 0;  // new entries past the entry cap (their reports dropped)
  int written = 0;    // aggregate files written
  // Whether the pass committed: its files are in place and the dumps above deleted (or, after a
  // failed rename or delete, the next pass completes that). When not, every dump is kept.
  bool committed = false;
  bool held_up = false;   // an earlier pass's commit could not be finished: no dump was read
};

// `dumps`: full paths of the ready dumps, in the order to read them (at most kMaxPassDumps are
// taken). `date`: "%Y-%m-%d" of today. A stop of the service ends the process wherever the pass
// is; the next pass then loses and doubles nothing (aggregation_commit.cpp).
AggregationSummary RunAggregationPass(UserDataTree& files, UsageReportExtractor& extractor,
                                      UsageAggregate& aggregate,
                                      const std::vector<std::string>& dumps,
                                      const std::string& feedback_folder,
                                      const std::string& date, PassCaps caps = {});

}  // namespace brivo::feedback
