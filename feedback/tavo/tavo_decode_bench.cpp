// Decoding speed and heap use on a synthetic report stream shaped like real ones: usage items
// whose class travels inline once, repeated keys and values as string references, integer
// version items and a ".tlm.version" item every forty items.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

#include "feedback/tavo/tavo.h"
#include "testing/heap_counter.h"

namespace {

struct Stream {
  std::vector<uint8_t> bytes;
  size_t items = 0;
};

// Repeated iterations would otherwise measure glibc handing freed memory back to the kernel
// and faulting it in again, which a service decoding one file per pass does not repeat. Set
// TAVO_BENCH_TRIM=1 to keep the default trimming (first-decode cost, page faults included).
const bool kNoTrim = [] {
  const char* trim = std::getenv("TAVO_BENCH_TRIM");
  if (trim && trim[0] == '1') return false;
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

const Stream& SyntheticReport() {
  static const Stream stream = [] {
    Stream s;
    NativeTavo::UsageStreamWriter writer;
    const char* agents[] = {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Gecko/20100101 Firefox/118.0",
                            "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 Chrome/109.0 Safari/537.36"};
    const char* versions[] = {"32.0.0.465", "32.0.0.453", "31.0.0.153"};
    const char* modes[] = {"direct", "window", "opaque", "gpu"};
    std::vector<std::string> apis, logs;
    for (int i = 0; i < 60; ++i) apis.push_back("brivo.api" + std::to_string(i % 7) + "::Class" + std::to_string(i));
    for (int i = 0; i < 300; ++i) logs.push_back("Warning: runtime message number " + std::to_string(i));
    unsigned seed = 12345;
    auto next = [&] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0x7FFF; };
    while (writer.size() < (5u << 20)) {
      size_t k = s.items % 40;
      if (k == 0) writer.item(".tlm.version", 3);
      else if (k == 1) writer.item(".analytics.useragent", agents[next() % 2]);
      else if (k == 2) writer.item(".analytics.player.version", versions[next() % 3]);
      else if (k == 3) writer.item(".analytics.wmode", modes[next() % 4]);
      else if (k == 4) writer.item(".analytics.mvx.version", static_cast<int32_t>(next() % 40));
      else if (k == 5) writer.item(".analytics.qs.version", 3);
      else if (k % 5 == 0) writer.item(".analytics.log", logs[next() % logs.size()].c_str());
      else writer.item(".analytics.api", apis[next() % apis.size()].c_str());
      ++s.items;
    }
    s.bytes = writer.bytes();
    return s;
  }();
  return stream;
}

size_t DecodeAll(const Stream& stream, int32_t* error) {
  NativeTavo::StreamDecoder decoder(stream.bytes.data(), stream.bytes.size());
  NativeTavo::TavoValue value;
  size_t decoded = 0;
  while (decoder.next(value)) {
    auto* item = value.as<NativeTavo::NativeObject>();
    benchmark::DoNotOptimize(item);
    ++decoded;
  }
  value.clear();
  *error = decoder.error();
  return decoded;
}

void BM_DecodeReportStream(benchmark::State& state) {
  const Stream& stream = SyntheticReport();
  size_t peakPerItem = 0;
  // One untimed pass first: a short run of a single iteration would otherwise measure the
  // first touch of the heap pages rather than decoding.
  if (kNoTrim) {
    int32_t error = 0;
    DecodeAll(stream, &error);
  }
  for (auto _ : state) {
    const brivo::testing::HeapPeak heap;
    int32_t error = 0;
    size_t decoded = DecodeAll(stream, &error);
    if (error != NativeTavo::kErrorNone || decoded != stream.items) {
      state.SkipWithError("stream did not decode");
      return;
    }
    size_t beyondStream = heap.AboveStart() - stream.bytes.size();
    peakPerItem = beyondStream / stream.items;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.items));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
  state.counters["items"] = static_cast<double>(stream.items);
  state.counters["bytes_per_item"] = static_cast<double>(stream.bytes.size()) / static_cast<double>(stream.items);
  state.counters["peak_heap_per_item"] = static_cast<double>(peakPerItem);
  state.counters["malloc_trim"] = kNoTrim ? 0 : 1;
}
BENCHMARK(BM_DecodeReportStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
