// Time and peak heap of decoding the constructions of hostile_streams.h: streams built to
// amplify memory through string references, keys that share one table hash, small containers
// and a long chain of arrays. Each run decodes the whole stream and re-encodes what decoded.
#include <benchmark/benchmark.h>

#include <string>

#include "feedback/tavo/hostile_streams.h"
#include "testing/heap_counter.h"

namespace {

using NativeTavo::testing::Bytes;

void Decode(benchmark::State& state, const Bytes* bytes) {
  int32_t error = 0;
  size_t values = 0;
  size_t peak = 0;
  for (auto _ : state) {
    const brivo::testing::HeapPeak heap;
    {
      NativeTavo::StreamDecoder decoder(bytes->data(), bytes->size());
      NativeTavo::TavoValue value;
      values = 0;
      while (decoder.next(value)) ++values;
      value.clear();
      error = decoder.error();
    }
    peak = heap.AboveStart();
  }
  state.counters["stream_bytes"] = static_cast<double>(bytes->size());
  state.counters["peak_heap"] = static_cast<double>(peak);
  state.counters["heap_per_byte"] = static_cast<double>(peak) / static_cast<double>(bytes->size());
  state.counters["values"] = static_cast<double>(values);
  state.counters["error"] = error;
}

void Register(const std::string& group, const char* name, Bytes bytes) {
  auto* kept = new Bytes(std::move(bytes));
  benchmark::RegisterBenchmark((group + "/" + name).c_str(), Decode, kept)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace NativeTavo::testing;
  for (auto& s : AmplifyingStreams(100 * 1024)) Register("amplifying", s.name, s.bytes);
  for (auto& s : CollidingStreams(20000)) Register("colliding", s.name, s.bytes);
  for (auto& s : SmallContainerStreams()) Register("small", s.name, s.bytes);
  Register("chain", "arrays_by_reference", ArrayChain(20000));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
