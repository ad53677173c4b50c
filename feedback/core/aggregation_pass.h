#pragma once
// The aggregation pass: every ready dump is extracted into the aggregate, then the aggregate is
// written out as aggregate files and the dumps it came from are deleted, all or nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_aggregate.h"
#include "feedback/core/usage_extraction.h"

namespace brivo::feedback {

// What one day may cost, far above any real player's day: the entries (so the aggregate files,
// and the requests that send them) one pass creates, the bytes of dumps one dated folder has
// read, and the text (key fields and log messages, each charged TextCost) the pass holds at
// once. Reports and messages beyond these are dropped, with a trace line.
inline constexpr std::size_t kMaxPassEntries = 1000;
inline constexpr std::uint64_t kMaxDatedFolderBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxPassTextBytes = 16ull << 20;
struct PassCaps {
  std::size_t entries = kMaxPassEntries;
  std::uint64_t dated_folder_bytes = kMaxDatedFolderBytes;
  std::uint64_t text_bytes = kMaxPassTextBytes;
};

struct AggregationSummary {
  int extracted = 0;                   // dumps read (whole or in part)
  int refused = 0;                     // dumps that could not be read
  int busy = 0;                        // dumps still being written; left for a later pass
  int over_cap = 0;                    // dumps of a dated folder past its byte cap, not read
  std::uint64_t refused_entries = 0;   // new entries past the entry or text cap (reports dropped)
  std::uint64_t refused_messages = 0;  // log messages past the text cap
  std::uint64_t cut_texts = 0;         // key fields and messages cut to their longest
  int written = 0;                     // aggregate files written
  // Whether the pass committed: its files are in place and the dumps above deleted (or, after a
  // failed rename or delete, the next pass completes that). When not, every dump is kept.
  bool committed = false;
  bool held_up = false;  // an earlier pass's commit could not be finished: no dump was read
};

// Reads the dumps of one pass into `aggregate` (cleared first) under `caps`, as the pass does,
// deleting nothing; fills the reading counts of `summary` and returns the dumps consumed (read
// whole or in part, refused, or past a cap), which a commit deletes. `seen`, when given, is
// told of every dump taken, with its result (null: past its folder's cap, not read).
using DumpObserver = std::function<void(const std::string& dump, const ExtractionResult* result)>;
std::vector<std::string> ReadPassDumps(UserDataTree& files, UsageReportExtractor& extractor,
                                       UsageAggregate& aggregate,
                                       const std::vector<std::string>& dumps, PassCaps caps,
                                       AggregationSummary& summary,
                                       const DumpObserver& seen = nullptr);
// The trace line of a pass that reached a cap or cut a text; empty when it did neither.
std::string CapsNotice(const AggregationSummary& summary, const PassCaps& caps);

// `dumps`: full paths of the ready dumps, in the order to read them (at most kMaxPassDumps are
// taken). `date`: "%Y-%m-%d" of today. A stop of the service ends the process wherever the pass
// is; the next pass then loses and doubles nothing (aggregation_commit.cpp).
AggregationSummary RunAggregationPass(UserDataTree& files, UsageReportExtractor& extractor,
                                      UsageAggregate& aggregate,
                                      const std::vector<std::string>& dumps,
                                      const std::string& feedback_folder, const std::string& date,
                                      PassCaps caps = {});

}  // namespace brivo::feedback
