// One aggregation pass over a hostile 5 MiB dump in which every report brings a new user agent
// and message: without the caps such a dump made about 213,000 aggregate files and needed over
// 450 MB of heap. Reported: the peak heap of the pass and the files it wrote, which must stay
// under 64 MiB and at the entry cap.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "feedback/core/aggregation_pass.h"
#include "feedback/core/native_user_data_tree.h"
#include "feedback/tavo/tavo.h"
#include "testing/heap_counter.h"

namespace {

using namespace brivo::feedback;
namespace fs = std::filesystem;

std::string HostileDump() {
  NativeTavo::UsageStreamWriter writer;
  for (std::size_t i = 0; writer.size() < (std::size_t{5} << 20); ++i) {
    writer.item(".tlm.version", 3);
    writer.item(".analytics.useragent", ("agent " + std::to_string(i)).c_str());
    writer.item(".analytics.log", ("message " + std::to_string(i)).c_str());
  }
  return std::string(reinterpret_cast<const char*>(writer.data()), writer.size());
}

void BM_HostileDumpPass(benchmark::State& state) {
  const std::string dump = HostileDump();
  std::random_device seed;
  const fs::path root = fs::temp_directory_path() / ("fb-pass-bench-" + std::to_string(seed()));
  NativeUserDataTree files;
  ApiNameMap api;
  UsageReportExtractor extractor(api, {"Windows 10", "x86_64"});
  std::size_t peak = 0;
  int written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root / "day");
    std::ofstream(root / "day" / "dump", std::ios::binary).write(dump.data(),
                                                                static_cast<std::streamsize>(dump.size()));
    UsageAggregate aggregate;
    state.ResumeTiming();
    const brivo::testing::HeapPeak heap;
    const AggregationSummary s = RunAggregationPass(files, extractor, aggregate,
                                                    {(root / "day" / "dump").string()},
                                                    root.string(), "2018-12-06");
    peak = heap.AboveStart();
    written = s.written;
  }
  fs::remove_all(root);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["files_written"] = written;
  if (peak >= (std::size_t{64} << 20) || written > static_cast<int>(kMaxPassEntries)) {
    state.SkipWithError("over the day's caps");
  }
}
BENCHMARK(BM_HostileDumpPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
