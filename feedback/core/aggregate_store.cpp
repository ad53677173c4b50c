/*
 * Writes one aggregate file per aggregate entry into a folder through UserDataTree, and puts a
 * sent marker in front of an existing one. WriteAggregateFiles tries names by sequence number
 * until CreateNew finds a free one, and leaves `sequence` one past the last name it used.
 * MarkAggregateFileSent streams the marker and the old bytes into a temporary file that then
 * replaces the original.
 */
#include "feedback/core/aggregate_store.h"

#include <array>

#include "feedback/core/aggregate_file.h"

namespace brivo::feedback {
namespace {

// Enough for any day's passes; a file system that claims every name is taken must not make
// the sender spin.
constexpr int kMaxNameTries = 100000;

}  // namespace


int WriteAggregateFiles(const UsageAggregate& aggregate, UserDataTree& files,
                        const std::string& folder, const std::string& date,
                        std::int32_t& sequence) {
  int written = 0;
  for (const auto& [key, counts] : aggregate.entries()) {
    std::unique_ptr<DataFileWriter> writer;
    std::string path;
    OpenStatus status = OpenStatus::kExists;
    // Example: if sequence 3 is taken and 4 is free, 3 is bumped to 4, file 4 is written, and the
    // increment below leaves 5.
    for (int tries = 0; tries < kMaxNameTries && status == OpenStatus::kExists; ++tries) {
      path = files.Join(folder, AggregateFileName(date, sequence));
      writer = files.CreateNew(path, status);
      if (status == OpenStatus::kExists) ++sequence;
    }
    // Files written on earlier entries stay.
    if (!writer) return written;
    const std::string text = FormatAggregateFile(key, counts);
    const bool ok = writer->Append(text.data(), text.size());
    // Close runs even after a failed Append, so the handle is released before the Delete.
    if (!writer->Close() || !ok) {
      files.Delete(path);
      return written;
    }
    ++sequence;
    ++written;
  }
  return written;
}

bool MarkAggregateFileSent(UserDataTree& files, const std::string& folder,
                           const std::string& name) {
  const std::string path = files.Join(folder, name);
  OpenStatus status = OpenStatus::kFailed;
  auto reader = files.OpenRead(path, status);
  if (!reader) return false;
  const std::string temp = files.Join(folder, MarkingTempName(name));
  auto writer = files.CreateAlways(temp, status);
  if (!writer) return false;
  bool ok = writer->Append(kSentMarker.data(), kSentMarker.size());
  std::array<char, 64 * 1024> buffer;
  while (ok) {
    const std::size_t n = reader->Read(buffer.data(), buffer.size());
    if (n == 0) break;
    ok = writer->Append(buffer.data(), n);
  }
  ok = ok && !reader->Failed();
  reader.reset();  // the original must be closed before it can be replaced
  // Close comes first so it runs even when ok is already false.
  ok = writer->Close() && ok;
  if (!ok || !files.Replace(temp, path)) {
    files.Delete(temp);
    return false;
  }
  return true;
}

}  // namespace brivo::feedback
