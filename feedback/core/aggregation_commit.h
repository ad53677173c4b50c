#pragma once
// How an aggregation pass turns what it read into aggregate files and gives up the dumps it read,
// so that a stop or a crash at any point neither loses a report nor counts one twice (the order
// of writes and deletes is explained in aggregation_commit.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_aggregate.h"

namespace brivo::feedback {

// The dumps one pass reads at most (the rest wait for the next), which bounds the record.
inline constexpr std::size_t kMaxPassDumps = 10000;
// Larger than any record a pass writes (kMaxPassDumps paths and kMaxPassEntries names);
// a longer one was not written by this service.
inline constexpr std::size_t kMaxCommitRecordBytes = std::size_t{16} << 20;

// What a committed pass still has to do: move temporary i (from 1) to files[i - 1], then
// delete the dumps.
struct CommitRecord {
  std::vector<std::string> files;  // final aggregate file names, in the folder
  std::vector<std::string> dumps;  // full paths
};

std::string FormatCommitRecord(const CommitRecord& record);
// Nothing when the text is not a whole record, names a file that is no aggregate file name, or
// a dump outside `folder` (the folder is the user's to write to).
std::optional<CommitRecord> ParseCommitRecord(std::string_view text, const std::string& folder);

enum class CommitOutcome {
  kDone,         // aggregate files in place, dumps deleted
  kNotWritten,   // nothing changed: the dumps stay for the next pass
  kUnfinished,   // committed, but a rename or delete failed: the next pass finishes it
};

struct CommitResult {
  CommitOutcome outcome = CommitOutcome::kNotWritten;
  int written = 0;  // aggregate files in place
};

// Writes one aggregate file per entry (named with `date`, numbering from 1, skipping names
// already taken) and deletes `dumps`, all or nothing.
CommitResult CommitAggregation(UserDataTree& files, const UsageAggregate& aggregate,
                               const std::vector<std::string>& dumps, const std::string& folder,
                               const std::string& date);

// Run before a pass reads any dump: finishes a commit a stop or crash interrupted, or removes
// the temporaries of one that never reached its record. False while a committed record cannot
// be finished; the pass must then read no dump (some of them are counted already).
bool FinishInterruptedCommit(UserDataTree& files, const std::string& folder);

}  // namespace brivo::feedback
