#include "feedback/core/aggregation_commit.h"

#include <array>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/feedback_paths.h"

// A report is in its dump until the aggregate file holding it is in place, and in that file
// afterwards; never in both, never in neither. A pass deletes nothing while it reads. Then:
//   1. each aggregate file is written whole as temporary i ("~FeedbackDataPass-<i>.tmp");
//   2. the commit record (each temporary's final name, each dump read) is written as its own
//      temporary and renamed into place: from here on the pass counts as done;
//   3. each temporary is renamed to its final name;
//   4. the dumps are deleted;
//   5. the record is deleted.
// Stopped before 2, nothing a reader looks at has changed: the next pass deletes the
// temporaries (they were written in order, so they are 1..k, and are deleted from k down so
// that an interrupted clean-up leaves 1..j) and reads the dumps again. Stopped after 2, the next
// pass first repeats 3 to 5 from the record: a temporary already renamed is missing and a dump
// already deleted is gone, so every step may run twice. While a record cannot be finished, no
// dump is read (some of them are in aggregate files already).

namespace brivo::feedback {
namespace {

constexpr std::string_view kRecordHeader = "FeedbackDataPass 1";
constexpr std::string_view kFileTag = "file ";
constexpr std::string_view kDumpTag = "dump ";
constexpr std::string_view kRecordEnd = "end";

// Enough for any day's passes; a file system that claims every name is taken must not make
// the sender spin.
constexpr int kMaxNameTries = 100000;
// Stale temporaries are looked for up to here (a pass writes at most one per entry).
constexpr std::size_t kMaxPassTemps = 100000;

bool Exists(UserDataTree& files, const std::string& path) {
  OpenStatus status = OpenStatus::kFailed;
  files.OpenRead(path, status);
  return status != OpenStatus::kMissing;
}

bool WriteWhole(UserDataTree& files, const std::string& path, const std::string& text) {
  OpenStatus status = OpenStatus::kFailed;
  auto writer = files.CreateAlways(path, status);
  if (!writer) return false;
  const bool ok = writer->Append(text.data(), text.size());
  return writer->Close() && ok;
}

// Temporaries `count` down to 1 (so 1..j stay if this is cut short).
void DeleteTemps(UserDataTree& files, const std::string& folder, std::size_t count) {
  for (std::size_t i = count; i >= 1; --i) files.Delete(files.Join(folder, PassTempName(i)));
}

// The temporaries of a pass that never reached its record, and its record's temporary.
void RemoveStaleTemps(UserDataTree& files, const std::string& folder) {
  files.Delete(files.Join(folder, std::string(kCommitRecordTempName)));
  std::size_t count = 0;
  while (count < kMaxPassTemps && Exists(files, files.Join(folder, PassTempName(count + 1)))) {
    ++count;
  }
  DeleteTemps(files, folder, count);
}

// Steps 3 to 5; true when all of them are done.
bool FinishRecord(UserDataTree& files, const std::string& folder, const CommitRecord& record,
                  int& written) {
  bool ok = true;
  for (std::size_t i = 0; i < record.files.size(); ++i) {
    const std::string temp = files.Join(folder, PassTempName(i + 1));
    if (files.Replace(temp, files.Join(folder, record.files[i]))) {
      ++written;
    } else if (Exists(files, temp)) {
      ok = false;  // kept, with the record, for the next pass
    }
  }
  for (const std::string& dump : record.dumps) ok = files.Delete(dump) && ok;
  return ok && files.Delete(files.Join(folder, std::string(kCommitRecordName)));
}

bool HasNoDotDot(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool PlainName(std::string_view name) {
  return name.find_first_of("\\/:") == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

std::string FormatCommitRecord(const CommitRecord& record) {
  std::string text(kRecordHeader);
  text += '\n';
  for (const std::string& name : record.files) text.append(kFileTag).append(name) += '\n';
  for (const std::string& dump : record.dumps) text.append(kDumpTag).append(dump) += '\n';
  text.append(kRecordEnd) += '\n';
  return text;
}

std::optional<CommitRecord> ParseCommitRecord(std::string_view text, const std::string& folder) {
  if (text.size() > kMaxCommitRecordBytes) return std::nullopt;
  CommitRecord record;
  bool header = true;
  bool ended = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos || ended) return std::nullopt;  // cut short, or after "end"
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (header) {
      if (line != kRecordHeader) return std::nullopt;
      header = false;
    } else if (line == kRecordEnd) {
      ended = true;
    } else if (line.starts_with(kFileTag)) {
      const std::string_view name = line.substr(kFileTag.size());
      if (!record.dumps.empty() || !IsAggregateFileName(name) || !PlainName(name)) {
        return std::nullopt;
      }
      record.files.emplace_back(name);
    } else if (line.starts_with(kDumpTag)) {
      const std::string_view dump = line.substr(kDumpTag.size());
      const bool inside = dump.size() > folder.size() + 1 && dump.starts_with(folder) &&
                          (dump[folder.size()] == '\\' || dump[folder.size()] == '/');
      if (folder.empty() || !inside || !HasNoDotDot(dump)) return std::nullopt;
      record.dumps.emplace_back(dump);
    } else {
      return std::nullopt;
    }
  }
  if (!ended) return std::nullopt;
  return record;
}

CommitResult CommitAggregation(UserDataTree& files, const UsageAggregate& aggregate,
                               const std::vector<std::string>& dumps, const std::string& folder,
                               const std::string& date) {
  CommitResult result;
  CommitRecord record;
  record.dumps = dumps;
  // Final names first: a day whose names are all taken writes nothing and keeps its dumps.
  std::int32_t sequence = 1;
  for (std::size_t i = 0; i < aggregate.entries().size(); ++i) {
    bool found = false;
    for (int tries = 0; tries < kMaxNameTries && !found; ++tries, ++sequence) {
      std::string name = AggregateFileName(date, sequence);
      if (!Exists(files, files.Join(folder, name))) {
        record.files.push_back(std::move(name));
        found = true;
      }
    }
    if (!found) return result;
  }
  // Step 1.
  std::size_t index = 0;
  for (const auto& [key, counts] : aggregate.entries()) {
    ++index;
    if (!WriteWhole(files, files.Join(folder, PassTempName(index)),
                    FormatAggregateFile(key, counts))) {
      DeleteTemps(files, folder, index);
      return result;
    }
  }
  // Step 2.
  const std::string record_path = files.Join(folder, std::string(kCommitRecordName));
  const std::string record_temp = files.Join(folder, std::string(kCommitRecordTempName));
  if (!WriteWhole(files, record_temp, FormatCommitRecord(record)) ||
      !files.Replace(record_temp, record_path)) {
    files.Delete(record_temp);
    // A failed rename that still left the record in place has committed after all.
    if (files.Delete(record_path)) {
      DeleteTemps(files, folder, index);
      return result;
    }
  }
  // Steps 3 to 5.
  result.outcome = FinishRecord(files, folder, record, result.written) ? CommitOutcome::kDone
                                                                       : CommitOutcome::kUnfinished;
  return result;
}

bool FinishInterruptedCommit(UserDataTree& files, const std::string& folder) {
  const std::string record_path = files.Join(folder, std::string(kCommitRecordName));
  OpenStatus status = OpenStatus::kFailed;
  auto reader = files.OpenRead(record_path, status);
  if (!reader) {
    if (status != OpenStatus::kMissing) return false;
    // No record: whatever temporaries there are belong to a pass that never committed.
    RemoveStaleTemps(files, folder);
    return true;
  }
  std::string text;
  std::array<char, 64 * 1024> buffer;
  bool too_long = false;
  for (;;) {
    const std::size_t n = reader->Read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (n > kMaxCommitRecordBytes - text.size()) {
      too_long = true;
      break;
    }
    text.append(buffer.data(), n);
  }
  if (reader->Failed()) return false;
  reader.reset();  // closed before it can be deleted
  const std::optional<CommitRecord> record =
      too_long ? std::nullopt : ParseCommitRecord(text, folder);
  if (!record) {
    // Not one this service wrote (those appear whole, by a rename): it is dropped, and the
    // temporaries with it.
    if (!files.Delete(record_path)) return false;
    RemoveStaleTemps(files, folder);
    return true;
  }
  int written = 0;
  return FinishRecord(files, folder, *record, written);
}

}  // namespace brivo::feedback
