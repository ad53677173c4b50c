// Streams built to make a decoder do more work or take more memory than their size warrants,
// and streams of many small containers that must still decode. Shared by the tests, the
// resource benchmark and the fuzzer's seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "feedback/tavo/test_support.h"

namespace NativeTavo::testing {

// A top-level string of `length` bytes (registered as string 0).
inline Bytes LongString(uint32_t length) {
  Bytes out = Cat({{kMarkerString}, U29(length * 2 + 1)});
  for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>('a' + i % 26));
  return out;
}

// Sixteen letters whose text hash is 0: letter i and letter i + 8 are rotated alike by the
// hash and cancel. `seed` picks one of 26^8 such texts.
inline std::string CollidingText(uint32_t seed) {
  std::string s(16, 'a');
  for (int i = 0; i < 8; ++i) {
    char c = static_cast<char>('a' + seed % 26);
    seed /= 26;
    s[static_cast<size_t>(i)] = c;
    s[static_cast<size_t>(i) + 8] = c;
  }
  return s;
}

inline void Append(Bytes& b, std::initializer_list<Bytes> parts) {
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
}

struct HostileStream {
  const char* name;
  Bytes bytes;
};

// Each construction at roughly `scale` bytes.
inline std::vector<HostileStream> AmplifyingStreams(uint32_t scale) {
  std::vector<HostileStream> out;
  uint32_t text = scale;  // length of the long string
  uint32_t uses = 500;
  {
    // The long string, then arrays that each hold a reference to it.
    Bytes b = LongString(text);
    for (uint32_t i = 0; i < uses; ++i) Append(b, {{kMarkerArray, 0x03, 0x01, kMarkerString, 0x00}});
    out.push_back({"string_in_arrays", b});
  }
  {
    // ... as the associative key of arrays.
    Bytes b = LongString(text);
    for (uint32_t i = 0; i < uses; ++i) Append(b, {{kMarkerArray, 0x01, 0x00, kMarkerNull, 0x01}});
    out.push_back({"string_as_associative_key", b});
  }
  {
    // ... as the value boxed by vectors of values.
    Bytes b = LongString(text);
    for (uint32_t i = 0; i < uses; ++i) Append(b, {{kMarkerValueVector, 0x03, 0x00, 0x01, kMarkerString, 0x00}});
    out.push_back({"string_in_vector_boxes", b});
  }
  {
    // ... as the name of an object's dynamic members.
    Bytes b = Cat({LongString(text), {kMarkerObject, 0x0B, 0x01}});
    for (uint32_t i = 0; i < uses * 4; ++i) Append(b, {{0x00, kMarkerNull}});
    b.push_back(0x01);
    out.push_back({"string_as_dynamic_member_name", b});
  }
  return out;
}

inline Bytes DictionaryOf(const std::vector<Bytes>& keys) {
  Bytes b = Cat({{kMarkerDictionary}, U29(static_cast<uint32_t>(keys.size()) * 2 + 1), {0x00}});
  for (const Bytes& k : keys) {
    b.insert(b.end(), k.begin(), k.end());
    b.push_back(kMarkerNull);
  }
  return b;
}

// Keys that share one table hash: NaNs (never equal), doubles that print alike, strings whose
// text hash cancels; and an array of such strings. `count` entries each.
inline std::vector<HostileStream> CollidingStreams(uint32_t count) {
  std::vector<HostileStream> out;
  std::vector<Bytes> keys;
  for (uint32_t i = 0; i < count; ++i) {
    keys.push_back(Cat({{kMarkerDouble}, DoubleBytes(std::numeric_limits<double>::quiet_NaN())}));
  }
  out.push_back({"nan_keys", DictionaryOf(keys)});
  keys.clear();
  for (uint32_t i = 0; i < count; ++i) keys.push_back(Cat({{kMarkerDouble}, DoubleBytes(1e-9 * (i + 1))}));
  out.push_back({"doubles_printing_alike", DictionaryOf(keys)});
  keys.clear();
  for (uint32_t i = 0; i < count; ++i) keys.push_back(Cat({{kMarkerString}, Str(CollidingText(i).c_str())}));
  out.push_back({"colliding_string_keys", DictionaryOf(keys)});
  Bytes a = Cat({{kMarkerArray}, U29(count * 2 + 1), {0x01}});
  for (uint32_t i = 0; i < count; ++i) Append(a, {{kMarkerString}, Str(CollidingText(i).c_str())});
  out.push_back({"colliding_strings_in_array", a});
  return out;
}

inline Bytes Repeat(const Bytes& item, uint32_t times) {
  Bytes b;
  for (uint32_t i = 0; i < times; ++i) b.insert(b.end(), item.begin(), item.end());
  return b;
}

// Streams of small containers that decode.
inline std::vector<HostileStream> SmallContainerStreams() {
  std::vector<HostileStream> out;
  out.push_back({"empty_dictionaries", Repeat({kMarkerDictionary, 0x01, 0x00}, 1000)});
  out.push_back({"one_element_arrays", Repeat({kMarkerArray, 0x03, 0x01, kMarkerInteger, 0x00}, 2000)});
  out.push_back({"empty_arrays", Repeat({kMarkerArray, 0x01, 0x01}, 1900)});
  out.push_back({"vector_of_nulls", Cat({{kMarkerValueVector, 0x9B, 0x59, 0x00, 0x01}, Repeat({kMarkerNull}, 1772)})});
  return out;
}

// `count` top-level arrays, each holding a reference to the one before it.
inline Bytes ArrayChain(uint32_t count) {
  Bytes b = {kMarkerArray, 0x01, 0x01};
  for (uint32_t i = 1; i < count; ++i) Append(b, {{kMarkerArray, 0x03, 0x01, kMarkerArray}, U29((i - 1) * 2)});
  return b;
}

}  // namespace NativeTavo::testing
