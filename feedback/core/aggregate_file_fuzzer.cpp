// Any bytes as an aggregate file (the folder is the user's to write): no crash, both readers (the
// streaming one, fed in pieces of every size, and the one over text in memory) give the same
// answer, and whatever reads as unsent data reads back the same after being written again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "feedback/core/aggregate_file.h"

namespace {

using namespace brivo::feedback;

// The input as the one file there is, handed out in pieces of `piece` bytes.
class InputFiles : public UserDataTree {
 public:
  InputFiles(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::string Join(const std::string& folder, const std::string& name) override {
    return folder + "/" + name;
  }
  bool Reaches(const std::string&) override { return true; }
  std::unique_ptr<DataFileReader> OpenRead(const std::string&, OpenStatus& status) override {
    status = OpenStatus::kOk;
    return std::make_unique<Reader>(bytes_, piece_);
  }
  bool List(const std::string&, std::vector<TreeEntry>&) override { return false; }
  std::unique_ptr<DataFileWriter> CreateNew(const std::string&, OpenStatus& status,
                                            NewFile) override {
    status = OpenStatus::kFailed;
    return nullptr;
  }
  OpenStatus CreateFolder(const std::string&) override { return OpenStatus::kFailed; }
  bool Replace(const std::string&, const std::string&) override { return false; }
  bool Delete(const std::string&) override { return false; }

 private:
  class Reader : public DataFileReader {
   public:
    Reader(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::optional<std::uint64_t> Size() override { return bytes_.size(); }
    std::size_t Read(char* buffer, std::size_t capacity) override {
      const std::size_t n = std::min({capacity, piece_, bytes_.size()});
      std::memcpy(buffer, bytes_.data(), n);
      bytes_.remove_prefix(n);
      return n;
    }
    bool Failed() const override { return false; }

   private:
    std::string_view bytes_;
    std::size_t piece_;
  };
  std::string_view bytes_;
  std::size_t piece_;
};

bool SameKey(const UsageKey& a, const UsageKey& b) {
  return a.UserAgent == b.UserAgent && a.BrivoVersion == b.BrivoVersion &&
         a.RenderMode == b.RenderMode && a.OS == b.OS && a.OSType == b.OSType;
}

// What the writer keeps of counts: lists carry positive counts only, every log message stays.
UsageCounts AsWritten(UsageCounts counts) {
  for (auto& c : counts.mvx) c = std::max(c, 0);
  for (auto& c : counts.qs) c = std::max(c, 0);
  for (auto& c : counts.api) c = std::max(c, 0);
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const AggregateFileContent parsed = ParseAggregateText(text);

  // Pieces of 1 to 16 bytes and whole buffers: a line split anywhere reads the same.
  const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 16;
  for (std::size_t p : {piece, std::size_t{1} << 20}) {
    InputFiles files(text, p);
    const AggregateFileContent read = ReadAggregateFile(files, "FeedbackData2018-12-06-1.txt");
    if (read.outcome != parsed.outcome || !SameKey(read.key, parsed.key) ||
        !(read.counts == parsed.counts)) {
      __builtin_trap();
    }
  }

  if (parsed.outcome == AggregateReadOutcome::kRead) {
    const std::string again = FormatAggregateFile(parsed.key, parsed.counts);
    const AggregateFileContent reread = ParseAggregateText(again);
    if (reread.outcome != AggregateReadOutcome::kRead || !SameKey(reread.key, parsed.key) ||
        !(reread.counts == AsWritten(parsed.counts))) {
      __builtin_trap();
    }
  }
  return 0;
}
