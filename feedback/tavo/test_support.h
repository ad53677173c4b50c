// Helpers shared by the decoder tests.
#pragma once

#include <cstdint>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "feedback/tavo/tavo.h"
#include "testing/heap_counter.h"

namespace NativeTavo::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes U29(uint32_t v) {
  TavoBuffer b;
  b.writeU29(v);
  return Bytes(b.data(), b.data() + b.length());
}

// Inline string body of a short text.
inline Bytes Str(const char* s) {
  size_t n = std::strlen(s);
  Bytes out(n + 1);
  out[0] = static_cast<uint8_t>(n * 2 + 1);
  std::memcpy(out.data() + 1, s, n);
  return out;
}

inline Bytes DoubleBytes(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Bytes out(8);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

// Heap bytes the test program holds (it links the heap counter).
inline size_t HeapInUse() { return brivo::testing::HeapInUse(); }

// Decodes every top-level value; the decoder stays alive as long as the values.
struct Decoded {
  explicit Decoded(const Bytes& bytes) : decoder(bytes.data(), bytes.size()) {
    TavoValue v;
    while (decoder.next(v)) values.push_back(std::move(v));
    error = decoder.error();
  }
  ~Decoded() { values.clear(); }
  StreamDecoder decoder;
  std::vector<TavoValue> values;
  int32_t error = 0;
};

}  // namespace NativeTavo::testing
