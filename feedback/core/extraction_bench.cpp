// Extraction speed and heap use on a 5 MiB report stream shaped like real ones (usage items of
// one class, repeated keys and values as string references, a ".tlm.version" every forty
// items), beside the same items as MessagePack maps {"key": k, "value": v} decoded and walked
// with msgpack-c.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <msgpack.h>

#include <cstdlib>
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

// Keep freed memory with the process between iterations: a service decoding one file per pass
// does not pay for handing pages back and faulting them in again.
const bool kNoTrim = [] {
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

struct Item {
  const char* key;
  std::string text;  // empty for integer items
  int32_t number = 0;
};

struct Streams {
  std::vector<uint8_t> tavo;
  std::vector<char> msgpack;
  size_t items = 0;
};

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
    return s;
  }();
  return streams;
}

void Counters(benchmark::State& state, size_t items, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["items"] = static_cast<double>(items);
  state.counters["bytes_per_item"] = static_cast<double>(bytes) / static_cast<double>(items);
}

void BM_TavoDecode(benchmark::State& state) {
  const Streams& s = Report();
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
  const Streams& s = Report();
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
// message never seen before (so a new aggregate entry and a new message each). The heap per
// item must stay flat as the stream grows (Arg: stream MiB); most of it is the aggregate's own
// entries, about 1.7 KiB each.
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
    UsageAggregate aggregate;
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
  const Streams& s = Report();
  for (auto _ : state) {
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
  }
  Counters(state, s.items, s.msgpack.size());
}
BENCHMARK(BM_MsgpackDecodeWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
