// Streams built to make the decoder work or allocate far beyond their size, streams of small
// containers that must still decode, and the error states of short or malformed streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "feedback/tavo/hostile_streams.h"

// Heap accounting for the whole test program: current and peak requested bytes.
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

namespace NativeTavo {
namespace {

using namespace testing;

// Decodes a whole stream; peak is the most heap held at once beyond what was held before.
struct Measured {
  explicit Measured(const Bytes& bytes) {
    size_t base = g_current;
    g_peak = g_current;
    {
      StreamDecoder decoder(bytes.data(), bytes.size());
      TavoValue v;
      while (decoder.next(v)) ++values;
      v.clear();
      error = decoder.error();
    }
    peak = g_peak - base;
  }
  int32_t error = 0;
  size_t values = 0;
  size_t peak = 0;
};

TEST(TavoErrorStates, ShortAndMalformedStreamsKeepTheirRegistrations) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t error;
    uint32_t traits, objects;
  } cases[] = {
      {"signed vector of 2 with 4 bytes: registered, then end of data", {0x0D, 0x05, 0x00, 1, 2, 3, 4}, kErrorEndOfData, 0, 1},
      {"member name reference 1 with an empty table: traits registered", {0x0A, 0x23, 0x01, 0x02}, kErrorFormat, 1, 0},
      {"member name reference 0 with an empty table", {0x0A, 0x33, 0x01, 0x00}, kErrorFormat, 1, 0},
      {"marker 18 as a sealed value", {0x0A, 0x23, 0x01, 0x03, 'a', 0x03, 'b', 0x12}, kErrorFormat, 1, 1},
      {"marker 18 after an object by traits reference",
       {0x0A, 0x23, 0x01, 0x03, 'a', 0x03, 'b', 0x04, 0x01, 0x04, 0x02, 0x0A, 0x01, 0x12}, kErrorFormat, 1, 2},
      {"marker 18 as the element of a vector of values", {0x10, 0x05, 0x00, 0x01, 0x12}, kErrorFormat, 0, 1},
      {"type name reference 0 with an empty table", {0x10, 0x07, 0x00, 0x00}, kErrorFormat, 0, 1},
      {"vector of values of 2 with one element", {0x10, 0x05, 0x00, 0x01, 0x01}, kErrorEndOfData, 0, 1},
      {"sealed values missing after the traits", {0x0A, 0x23, 0x01, 0x03, 'a', 0x03, 'b', 0x04, 0x01}, kErrorEndOfData, 1, 1},
  };
  for (const Case& c : cases) {
    StreamDecoder decoder(c.bytes.data(), c.bytes.size());
    TavoValue v;
    while (decoder.next(v)) {
    }
    v.clear();
    EXPECT_EQ(decoder.error(), c.error) << c.what;
    EXPECT_EQ(decoder.lookup().traitsCount(), c.traits) << c.what;
    EXPECT_EQ(decoder.lookup().objectCount(), c.objects) << c.what;
  }
}

}  // namespace
}  // namespace NativeTavo
