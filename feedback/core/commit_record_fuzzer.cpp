// Any bytes as the aggregation pass's commit record (the folder is the user's to write): no
// crash; a record that is followed names only aggregate files in the folder and dumps under it,
// and reads back the same after being written again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedback/core/aggregation_commit.h"
#include "feedback/core/feedback_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivo::feedback;
  const std::string folder = "C:\\P\\FeedbackData";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = ParseCommitRecord(text, folder);
  if (!record) return 0;
  for (const std::string& name : record->files) {
    if (!IsAggregateFileName(name) || name.find_first_of("\\/:\n") != std::string::npos) {
      __builtin_trap();
    }
  }
  for (const std::string& dump : record->dumps) {
    const bool under = dump.size() > folder.size() + 1 && dump.starts_with(folder) &&
                       (dump[folder.size()] == '\\' || dump[folder.size()] == '/');
    if (!under || dump.find('\n') != std::string::npos) __builtin_trap();
    std::size_t start = 0;
    while (start <= dump.size()) {
      std::size_t end = dump.find_first_of("\\/", start);
      if (end == std::string::npos) end = dump.size();
      if (dump.compare(start, end - start, "..") == 0) __builtin_trap();
      start = end + 1;
    }
  }
  const auto again = ParseCommitRecord(FormatCommitRecord(*record), folder);
  if (!again || again->files != record->files || again->dumps != record->dumps) __builtin_trap();
  return 0;
}
