#pragma once
// Usage report extraction: decodes one stored report stream and merges one usage record per
// report into the data sender's aggregate.
#include <cstdint>
#include <cstdio>
#include <string>

#include "feedback/core/api_class_names.h"
#include "feedback/core/feedback_paths.h"
#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_aggregate.h"

namespace brivo::feedback {

// The machine's names as every record carries them (OS, OSType).
struct MachineNames {
  std::string os;
  std::string arch;
};

enum class ExtractionOutcome {
  kComplete,      // every byte decoded
  kStoppedEarly,  // decoding stopped at a broken or unexpected value; earlier reports count
  kRefused,       // not read at all: missing, link, too large, short read
  kBusy,          // still open for writing by another process; try again in a later pass
};

struct ExtractionResult {
  ExtractionOutcome outcome = ExtractionOutcome::kComplete;
  bool aggregate_has_entries = false;
  std::uint64_t values = 0;     // top-level values decoded
  std::uint64_t reports = 0;    // records merged into the aggregate
  std::uint64_t offset = 0;     // bytes consumed when decoding ended
  std::uint64_t cut_texts = 0;  // key fields and log messages seen longer than kept
};

class UsageReportExtractor {
 public:
  // `trace`, when given, receives a line-by-line account of what was seen (for diagnosis only).
  UsageReportExtractor(const ApiNameMap& api, MachineNames machine, std::FILE* trace = nullptr)
      : api_(api), machine_(std::move(machine)), trace_(trace) {}

  ExtractionResult ExtractFile(UserDataTree& files, const std::string& path,
                               UsageAggregate& aggregate);
  // The same on a stream already in memory.
  ExtractionResult ExtractBytes(const std::uint8_t* data, std::size_t size,
                                UsageAggregate& aggregate);

 private:
  const ApiNameMap& api_;
  MachineNames machine_;
  std::FILE* trace_;
};

}  // namespace brivo::feedback
