// Extraction speed and heap use on a 5 MiB report stream shaped like real ones (usage items of
// one class, repeated keys and values as string references, a ".tlm.version" every forty
// items), beside the same items as MessagePack maps {"key": k, "value": v} decoded and walked
// with msgpack-c.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "feedback/core/aggregation_pass.h"
#include "feedback/core/usage_extraction.h"
#include "feedback/tavo/tavo.h"
#include "feedback/testing/usage_report_streams.h"
#include "testing/heap_counter.h"

namespace {

using brivo::feedback::ApiNameMap;
using brivo::feedback::ExtractionOutcome;
using brivo::feedback::UsageAggregate;
using brivo::feedback::UsageReportExtractor;

// Keep freed memory with the process between iterations: a service decoding one file per pass
// does not pay for handing pages back and faulting them in again.
const bool kNoTrim = [] {
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

using brivo::feedback::testing::RealShapedUsageStreams;
using brivo::feedback::testing::UsageReportStreams;
using brivo::feedback::testing::WalkMsgpackItems;

void Counters(benchmark::State& state, size_t items, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["items"] = static_cast<double>(items);
  state.counters["bytes_per_item"] = static_cast<double>(bytes) / static_cast<double>(items);
}

void BM_TavoDecode(benchmark::State& state) {
  const UsageReportStreams& s = RealShapedUsageStreams();
  for (auto _ : state) {
    NativeTavo::StreamDecoder decoder(s.tavo.data(), s.tavo.size());
    NativeTavo::TavoValue value;
    size_t decoded = 0;
    while (decoder.next(value)) {
      benchmark::DoNotOptimize(value.as<NativeTavo::NativeObject>());
      ++decoded;
    }
    value.clear();
    if (decoded != s.items) state.SkipWithError("stream did not decode");
  }
  Counters(state, s.items, s.tavo.size());
}
BENCHMARK(BM_TavoDecode)->Unit(benchmark::kMillisecond);

void BM_Extraction(benchmark::State& state) {
  const UsageReportStreams& s = RealShapedUsageStreams();
  ApiNameMap api;
  UsageReportExtractor extractor(api, {"Windows 10", "x86_64"});
  size_t peak_per_item = 0;
  {
    UsageAggregate warm;
    extractor.ExtractBytes(s.tavo.data(), s.tavo.size(), warm);
  }
  for (auto _ : state) {
    UsageAggregate aggregate;
    const brivo::testing::HeapPeak heap;
    const auto result = extractor.ExtractBytes(s.tavo.data(), s.tavo.size(), aggregate);
    if (result.outcome != ExtractionOutcome::kComplete || result.values != s.items ||
        aggregate.empty()) {
      state.SkipWithError("extraction failed");
      return;
    }
    peak_per_item = heap.AboveStart() / s.items;
  }
  Counters(state, s.items, s.tavo.size());
  state.counters["peak_heap_per_item"] = static_cast<double>(peak_per_item);
}
BENCHMARK(BM_Extraction)->Unit(benchmark::kMillisecond);

// A stream built to grow the extraction's tables: every report brings a user agent and a log
// message never seen before (so a new aggregate entry and a new message each), into an
// aggregate with the pass's caps, as the service has it: past the entry cap and past the entry
// cache's size, every report's key is looked up anew. What a sender can make the service spend
// is counted per byte it sends: bytes per second must stay within twice the real-shaped
// stream's, and the heap per item flat as the stream grows (Arg: stream MiB). Per item it is
// slower: each item here is twice as long and two in three bring a string never seen before,
// which must be copied, hashed and indexed where the real stream names earlier strings.
void BM_ExtractionDistinctKeys(benchmark::State& state) {
  NativeTavo::UsageStreamWriter writer;
  const size_t target = static_cast<size_t>(state.range(0)) << 20;
  size_t items = 0;
  for (size_t i = 0; writer.size() < target; ++i) {
    writer.item(".tlm.version", 3);
    writer.item(".analytics.useragent", ("agent " + std::to_string(i)).c_str());
    writer.item(".analytics.log", ("message " + std::to_string(i)).c_str());
    items += 3;
  }
  ApiNameMap api;
  UsageReportExtractor extractor(api, {"Windows 10", "x86_64"});
  size_t peak_per_item = 0;
  for (auto _ : state) {
    UsageAggregate aggregate(brivo::feedback::kMaxPassEntries, brivo::feedback::kMaxPassTextBytes);
    const brivo::testing::HeapPeak heap;
    const auto result = extractor.ExtractBytes(writer.data(), writer.size(), aggregate);
    if (result.outcome != ExtractionOutcome::kComplete || result.values != items) {
      state.SkipWithError("extraction failed");
      return;
    }
    peak_per_item = heap.AboveStart() / items;
  }
  Counters(state, items, writer.size());
  state.counters["peak_heap_per_item"] = static_cast<double>(peak_per_item);
}
BENCHMARK(BM_ExtractionDistinctKeys)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The peer: unpack every map and look at its "key" and "value" entries.
void BM_MsgpackDecodeWalk(benchmark::State& state) {
  const UsageReportStreams& s = RealShapedUsageStreams();
  for (auto _ : state) {
    const auto walk = WalkMsgpackItems(s.msgpack);
    benchmark::DoNotOptimize(walk.key_bytes);
    if (walk.maps != s.items) state.SkipWithError("msgpack stream did not decode");
  }
  Counters(state, s.items, s.msgpack.size());
}
BENCHMARK(BM_MsgpackDecodeWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
