#include "feedback/core/aggregation_pass.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "feedback/core/aggregation_commit.h"

namespace brivo::feedback {

namespace {
// The dated folder of a dump: its path up to the last separator.
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}
}  // namespace

std::vector<std::string> ReadPassDumps(UserDataTree& files, UsageReportExtractor& extractor,
                                       UsageAggregate& aggregate,
                                       const std::vector<std::string>& dumps, PassCaps caps,
                                       AggregationSummary& summary, const DumpObserver& seen) {
  aggregate.Clear();
  aggregate.set_max_entries(caps.entries);
  aggregate.set_max_text_bytes(caps.text_bytes);
  std::vector<std::string> consumed;
  std::map<std::string, std::uint64_t> folder_bytes;
  const std::size_t taken = std::min(dumps.size(), kMaxPassDumps);
  for (std::size_t i = 0; i < taken; ++i) {
    const std::string& dump = dumps[i];
    // A line break would split its line of the commit record; no listing makes such a path.
    if (dump.find_first_of("\r\n") != std::string::npos) continue;
    // The dump that crosses the cap still counts whole: a folder reads at most one dump past it.
    std::uint64_t& read = folder_bytes[FolderOf(dump)];
    if (read >= caps.dated_folder_bytes) {
      ++summary.over_cap;
      consumed.push_back(dump);
      if (seen) seen(dump, nullptr);
      continue;
    }
    const ExtractionResult result = extractor.ExtractFile(files, dump, aggregate);
    read += result.offset;
    summary.cut_texts += result.cut_texts;
    if (seen) seen(dump, &result);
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
    consumed.push_back(dump);
  }
  summary.refused_entries = aggregate.dropped();
  summary.refused_messages = aggregate.dropped_messages();
  return consumed;
}

std::string CapsNotice(const AggregationSummary& summary, const PassCaps& caps) {
  if (summary.over_cap == 0 && summary.refused_entries == 0 && summary.refused_messages == 0 &&
      summary.cut_texts == 0)
    return {};
  char line[512];
  std::snprintf(line, sizeof line,
                "Feedback Service: caps reached, reports dropped: %d dumps past %llu bytes of "
                "one day, %llu new entries past %llu, %llu log messages past %llu bytes of "
                "text; %llu texts cut to %zu bytes (keys) or %zu (messages)\n",
                summary.over_cap, static_cast<unsigned long long>(caps.dated_folder_bytes),
                static_cast<unsigned long long>(summary.refused_entries),
                static_cast<unsigned long long>(caps.entries),
                static_cast<unsigned long long>(summary.refused_messages),
                static_cast<unsigned long long>(caps.text_bytes),
                static_cast<unsigned long long>(summary.cut_texts), kMaxKeyFieldBytes,
                kMaxLogMessageBytes);
  return line;
}

AggregationSummary RunAggregationPass(UserDataTree& files, UsageReportExtractor& extractor,
                                      UsageAggregate& aggregate,
                                      const std::vector<std::string>& dumps,
                                      const std::string& feedback_folder, const std::string& date,
                                      PassCaps caps) {
  AggregationSummary summary;
  // Some dumps listed may be ones a finished commit deletes now: they are missing when read.
  if (!FinishInterruptedCommit(files, feedback_folder)) {
    summary.held_up = true;
    std::printf("Feedback Service: an earlier aggregation could not be finished; no dump read\n");
    std::fflush(stdout);
    return summary;
  }
  if (dumps.empty()) return summary;
  // Nothing is deleted while the dumps are read: see aggregation_commit.cpp.
  const std::vector<std::string> consumed =
      ReadPassDumps(files, extractor, aggregate, dumps, caps, summary);
  if (const std::string notice = CapsNotice(summary, caps); !notice.empty()) {
    std::fputs(notice.c_str(), stdout);
    std::fflush(stdout);
  }
  if (!consumed.empty()) {
    const CommitResult commit =
        CommitAggregation(files, aggregate, consumed, feedback_folder, date);
    summary.written = commit.written;
    summary.committed = commit.outcome != CommitOutcome::kNotWritten;
    if (!summary.committed) {
      std::printf("Feedback Service: aggregate files could not be written; %llu dumps kept\n",
                  static_cast<unsigned long long>(consumed.size()));
      std::fflush(stdout);
    }
  }
  aggregate.Clear();
  return summary;
}

}  // namespace brivo::feedback
