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
#include <msgpack.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "feedback/core/api_class_names.h"
#include "feedback/core/usage_extraction.h"
#include "feedback/tavo/tavo.h"
#include "testing/heap_counter.h"

namespace {

using brivo::feedback::ApiNameMap;
using brivo::feedback::ExtractionOutcome;
using brivo::feedback::UsageAggregate;
using brivo::feedback::UsageReportExtractor;

struct Streams {
  std::vector<uint8_t> tavo;
  std::vector<char> msgpack;
  size_t items = 0;
};

// The items of the warm extraction benchmark: one class, repeated keys and values as string
// references, a ".tlm.version" every forty items, about 5 MiB as a report stream.
const Streams& Report() {
  static const Streams streams = [] {
    Streams s;
    const char* agents[] = {
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Gecko/20100101 Firefox/118.0",
        "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 Chrome/109.0 Safari/537.36"};
    const char* versions[] = {"32.0.0.465", "32.0.0.453", "31.0.0.153"};
    const char* modes[] = {"direct", "window", "opaque", "gpu"};
    std::vector<std::string> apis, logs;
    const auto& names = brivo::feedback::ApiClassNames();
    for (int i = 0; i < 60; ++i) apis.emplace_back(names[static_cast<size_t>(i * 2)]);
    for (int i = 0; i < 6; ++i) apis.push_back("brivo.unknown::Class" + std::to_string(i));
    for (int i = 0; i < 300; ++i) logs.push_back("Warning: runtime message number " + std::to_string(i));
    unsigned seed = 12345;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) & 0x7FFF;
    };
    NativeTavo::UsageStreamWriter writer;
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    auto pack_text = [&](const char* text, size_t n) {
      msgpack_pack_str(&packer, n);
      msgpack_pack_str_body(&packer, text, n);
    };
    auto add = [&](const char* key, const std::string* text, int32_t number) {
      msgpack_pack_map(&packer, 2);
      pack_text("key", 3);
      pack_text(key, std::strlen(key));
      pack_text("value", 5);
      if (text) {
        writer.item(key, text->c_str());
        pack_text(text->data(), text->size());
      } else {
        writer.item(key, number);
        msgpack_pack_int32(&packer, number);
      }
    };
    std::string t;
    while (writer.size() < (5u << 20)) {
      const size_t k = s.items % 40;
      if (k == 0) add(".tlm.version", nullptr, 3);
      else if (k == 1) add(".analytics.useragent", &(t = agents[next() % 2]), 0);
      else if (k == 2) add(".analytics.player.version", &(t = versions[next() % 3]), 0);
      else if (k == 3) add(".analytics.wmode", &(t = modes[next() % 4]), 0);
      else if (k == 4) add(".analytics.mvx.version", nullptr, static_cast<int32_t>(next() % 40));
      else if (k == 5) add(".analytics.qs.version", nullptr, 3);
      else if (k % 5 == 0) add(".analytics.log", &logs[next() % logs.size()], 0);
      else add(".analytics.api", &apis[next() % apis.size()], 0);
      ++s.items;
    }
    s.tavo = writer.bytes();
    s.msgpack.assign(buffer.data, buffer.data + buffer.size);
    msgpack_sbuffer_destroy(&buffer);
    // The streams themselves stay: only what decoding takes is handed back between iterations.
    malloc_trim(0);
    return s;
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
  const Streams& s = Report();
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
  const Streams& s = Report();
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
  const Streams& s = Report();
  long faults = 0;
  for (auto _ : state) {
    Cold(state, &faults, [&] {
      msgpack_unpacked result;
      msgpack_unpacked_init(&result);
      size_t offset = 0;
      size_t walked = 0;
      size_t key_bytes = 0;
      while (msgpack_unpack_next(&result, s.msgpack.data(), s.msgpack.size(), &offset) ==
             MSGPACK_UNPACK_SUCCESS) {
        const msgpack_object& o = result.data;
        if (o.type != MSGPACK_OBJECT_MAP) continue;
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
          const msgpack_object_kv& kv = o.via.map.ptr[i];
          if (kv.key.type != MSGPACK_OBJECT_STR) continue;
          if (kv.key.via.str.size == 3 && std::memcmp(kv.key.via.str.ptr, "key", 3) == 0 &&
              kv.val.type == MSGPACK_OBJECT_STR)
            key_bytes += kv.val.via.str.size;
          if (kv.key.via.str.size == 5 && std::memcmp(kv.key.via.str.ptr, "value", 5) == 0)
            benchmark::DoNotOptimize(kv.val.type);
        }
        ++walked;
      }
      msgpack_unpacked_destroy(&result);
      benchmark::DoNotOptimize(key_bytes);
      if (walked != s.items) state.SkipWithError("msgpack stream did not decode");
    });
  }
  Counters(state, s.items, s.msgpack.size(), faults);
}
BENCHMARK(BM_MsgpackDecodeCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
