// Cold decoding: every iteration starts after the allocator has handed its free memory back to
// the kernel (malloc_trim), as a pass that decodes a day's dumps once finds it, so the figures
// include faulting the decoder's heap in. The same usage items are decoded by NativeTavo, by
// the usage extraction (decode and merge) and, as MessagePack maps {"key": k, "value": v}, by
// msgpack-c, in the same run.
//
// Counters per iteration: minor page faults, and for NativeTavo the peak heap (operator new)
// per stream byte and per item.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "feedback/core/usage_extraction.h"
#include "feedback/tavo/tavo.h"
#include "feedback/testing/usage_report_streams.h"
#include "testing/heap_counter.h"

namespace {

using brivo::feedback::ApiNameMap;
using brivo::feedback::ExtractionOutcome;
using brivo::feedback::UsageAggregate;
using brivo::feedback::UsageReportExtractor;

using brivo::feedback::testing::RealShapedUsageStreams;
using brivo::feedback::testing::UsageReportStreams;
using brivo::feedback::testing::WalkMsgpackItems;

// The warm extraction benchmark's items; only what decoding takes is handed back between
// iterations, the streams themselves stay.
const UsageReportStreams& Report() {
  static const UsageReportStreams& streams = []() -> const UsageReportStreams& {
    const UsageReportStreams& built = RealShapedUsageStreams();
    malloc_trim(0);
    return built;
  }();
  return streams;
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs one cold iteration of decode() and adds its page faults to *faults.
template <class Decode>
void Cold(benchmark::State& state, long* faults, Decode&& decode) {
  state.PauseTiming();
  malloc_trim(0);
  const long before = MinorFaults();
  state.ResumeTiming();
  decode();
  state.PauseTiming();
  *faults += MinorFaults() - before;
  state.ResumeTiming();
}

void Counters(benchmark::State& state, size_t items, size_t bytes, long faults) {
  const auto iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["items"] = static_cast<double>(items);
  state.counters["page_faults"] = static_cast<double>(faults) / iterations;
}

// Arg 0: the decoder copies the stream; 1: it reads the caller's bytes in place.
void BM_TavoDecodeCold(benchmark::State& state) {
  const UsageReportStreams& s = Report();
  const auto input = state.range(0) ? NativeTavo::StreamDecoder::Input::kBorrow
                                    : NativeTavo::StreamDecoder::Input::kCopy;
  long faults = 0;
  size_t peak = 0;
  for (auto _ : state) {
    Cold(state, &faults, [&] {
      const brivo::testing::HeapPeak heap;
      size_t decoded = 0;
      {
        NativeTavo::StreamDecoder decoder(s.tavo.data(), s.tavo.size(), input);
        NativeTavo::TavoValue value;
        while (decoder.next(value)) {
          benchmark::DoNotOptimize(value.as<NativeTavo::NativeObject>());
          ++decoded;
        }
        value.clear();
      }
      peak = heap.AboveStart();
      if (decoded != s.items) state.SkipWithError("stream did not decode");
    });
  }
  Counters(state, s.items, s.tavo.size(), faults);
  state.counters["peak_heap_per_stream_byte"] =
      static_cast<double>(peak) / static_cast<double>(s.tavo.size());
  state.counters["peak_heap_per_item"] = static_cast<double>(peak) / static_cast<double>(s.items);
}
BENCHMARK(BM_TavoDecodeCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExtractionCold(benchmark::State& state) {
  const UsageReportStreams& s = Report();
  ApiNameMap api;
  UsageReportExtractor extractor(api, {"Windows 10", "x86_64"});
  long faults = 0;
  size_t peak = 0;
  for (auto _ : state) {
    Cold(state, &faults, [&] {
      const brivo::testing::HeapPeak heap;
      UsageAggregate aggregate;
      const auto result = extractor.ExtractBytes(s.tavo.data(), s.tavo.size(), aggregate);
      peak = heap.AboveStart();
      if (result.outcome != ExtractionOutcome::kComplete || result.values != s.items ||
          aggregate.empty())
        state.SkipWithError("extraction failed");
    });
  }
  Counters(state, s.items, s.tavo.size(), faults);
  state.counters["peak_heap_per_stream_byte"] =
      static_cast<double>(peak) / static_cast<double>(s.tavo.size());
}
BENCHMARK(BM_ExtractionCold)->Unit(benchmark::kMillisecond);

// The peer, walked as the warm benchmark walks it: every map's "key" and "value" entries.
void BM_MsgpackDecodeCold(benchmark::State& state) {
  const UsageReportStreams& s = Report();
  long faults = 0;
  for (auto _ : state) {
    Cold(state, &faults, [&] {
      const auto walk = WalkMsgpackItems(s.msgpack);
      benchmark::DoNotOptimize(walk.key_bytes);
      if (walk.maps != s.items) state.SkipWithError("msgpack stream did not decode");
    });
  }
  Counters(state, s.items, s.msgpack.size(), faults);
}
BENCHMARK(BM_MsgpackDecodeCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
