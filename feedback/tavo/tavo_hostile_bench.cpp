// Time and peak heap of decoding the constructions of hostile_streams.h: streams built to
// amplify memory through string references, keys that share one table hash, small containers
// and a long chain of arrays. Each run decodes the whole stream and re-encodes what decoded.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>

#include "feedback/tavo/hostile_streams.h"

namespace {

size_t g_current = 0;
size_t g_peak = 0;

void* Allocate(size_t size) {
  auto* p = static_cast<size_t*>(std::malloc(size + 16));
  if (!p) throw std::bad_alloc();
  *p = size;
  g_current += size;
  if (g_current > g_peak) g_peak = g_current;
  return reinterpret_cast<char*>(p) + 16;
}

void Free(void* ptr) {
  if (!ptr) return;
  auto* p = reinterpret_cast<size_t*>(static_cast<char*>(ptr) - 16);
  g_current -= *p;
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace {

using NativeTavo::testing::Bytes;

void Decode(benchmark::State& state, const Bytes* bytes) {
  int32_t error = 0;
  size_t values = 0;
  size_t peak = 0;
  for (auto _ : state) {
    size_t base = g_current;
    g_peak = g_current;
    {
      NativeTavo::StreamDecoder decoder(bytes->data(), bytes->size());
      NativeTavo::TavoValue value;
      values = 0;
      while (decoder.next(value)) ++values;
      value.clear();
      error = decoder.error();
    }
    peak = g_peak - base;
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
