// Any bytes as a dump a local process sent, taken the sender's whole way: the aggregation pass
// (extraction, caps, commit), the aggregate files it wrote read back, and every request
// document of their series built. No crash; the pass commits and deletes the dump; every file
// it wrote is readable and within the file limit; every series within its bound; every
// document well-formed UTF-8 of bounded size; and the heap of the whole way at most a fixed
// amount plus a multiple of the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregation_pass.h"
#include "feedback/core/report_request.h"
#include "feedback/testing/memory_user_data_tree.h"
#include "testing/heap_counter.h"

namespace {

using namespace brivo::feedback;

// What the whole way may hold for one dump: the aggregate's entries, their files (held in
// memory here) and one series, a fixed amount for up to kMaxPassEntries entries, beside the
// decoder's and the extraction's tables for the dump, a multiple of its size.
constexpr std::size_t kFixedHeap = std::size_t{8} << 20;
constexpr std::size_t kHeapPerInputByte = 64;

constexpr char kFolder[] = "/u/FeedbackData";
constexpr char kDay[] = "/u/FeedbackData/Intermediate/05-12-2018";

// Well-formed UTF-8 without the characters XML refuses (controls but tab, LF, CR; surrogates;
// U+FFFE, U+FFFF).
bool XmlText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return false;
    std::uint32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      if ((b(k) & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b(k) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF)
      return false;
    i += n;
  }
  return true;
}

}  // namespace

// The pass's trace lines go to standard output, as in the service; millions of runs would
// write gigabytes of them, so they go nowhere here (libFuzzer reports on standard error).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxReportFileBytes) return 0;
  const brivo::testing::HeapPeak heap;
  {
    brivo::feedback::testing::MemoryUserDataTree files;
    files.MakeFolders(kDay);
    const std::string dump = std::string(kDay) + "/1";
    files.files[dump].assign(reinterpret_cast<const char*>(data), size);

    static const ApiNameMap api;
    UsageReportExtractor extractor(api, {"Windows 10", "x64"});
    UsageAggregate aggregate;
    const AggregationSummary pass =
        RunAggregationPass(files, extractor, aggregate, {dump}, kFolder, "2018-12-06");
    if (!pass.committed || files.files.contains(dump)) __builtin_trap();

    std::size_t read = 0;
    for (const auto& [path, bytes] : files.files) {
      if (path.find("/FeedbackData2018-12-06-") == std::string::npos) continue;
      if (bytes.size() > kMaxAggregateFileBytes) __builtin_trap();
      const AggregateFileContent content = ReadAggregateFile(files, path);
      if (content.outcome != AggregateReadOutcome::kRead) __builtin_trap();
      ++read;
      ReportSeries series(content.key, content.counts);
      if (series.size() > kMaxRequestsPerFile) __builtin_trap();
      std::size_t n = 0;
      for (ReportEntry entry; series.Next(entry); ++n) {
        const std::string document = BuildRequestDocument(content.key, entry, "visitor");
        if (!XmlText(document)) __builtin_trap();
      }
      if (n != series.size()) __builtin_trap();
    }
    if (read != static_cast<std::size_t>(pass.written)) __builtin_trap();
  }
  if (heap.AboveStart() > kFixedHeap + kHeapPerInputByte * size) __builtin_trap();
  return 0;
}
