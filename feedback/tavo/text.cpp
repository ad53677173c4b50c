/*
 * Implements shared text blocks and the hash functions. Make copies bytes into one allocation that
 * holds a reference count, size, cached hash and a NUL-terminated copy. BlockHash fills the cached
 * hash on first use through KeyedHash, which runs SipHash rounds under a key drawn randomly once
 * per process. StringHash and AddressHash take no key and give the same result in every run. Fold
 * keeps keyed results nonzero, so a block can use 0 to mean "not hashed yet".
 */
#include "feedback/tavo/text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

namespace NativeTavo {

// The text stops at the first zero byte: bytes "ab\0cd" with n = 5 give size 2. Null bytes give an
// empty text that is not null.
Text Text::Make(const char* bytes, size_t n) {
  if (bytes) {
    const void* zero = std::memchr(bytes, 0, n);
    if (zero) n = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
  } else {
    n = 0;
  }
  // offsetof gives the header size, so the n text bytes and the terminator follow the header in
  // the same allocation.
  auto* b = static_cast<Block*>(::operator new(offsetof(Block, data) + n + 1));
  b->refs = 1;
  b->size = static_cast<uint32_t>(n);
  b->hash = 0;
  if (n) std::memcpy(b->data, bytes, n);
  b->data[n] = 0;
  Text t;
  t.b_ = b;
  return t;
}

void Text::Free(Block* b) { ::operator delete(b); }

uint32_t Text::EmptyHash() {
  static const uint32_t hash = KeyedHash(std::string_view());
  return hash;
}

uint32_t Text::BlockHash(Block* b) {
  // Fold never returns 0, so a hash that has been computed is never computed again.
  if (b->hash == 0) {
    b->hash = KeyedHash(std::string_view(b->data, b->size));
  }
  return b->hash;
}

namespace {

// SipHash-1-3 with a per-process random key.
struct HashKey {
  uint64_t k0, k1;
  // Each 64-bit half of the key joins two draws, with the first shifted up 32 bits.
  HashKey() {
    std::random_device rd;
    k0 = (uint64_t{rd()} << 32) ^ rd();
    k1 = (uint64_t{rd()} << 32) ^ rd();
  }
};
const HashKey& Key() {
  // This function-local static draws the key once, on the first hash in the process.
  static const HashKey key;
  return key;
}

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
  uint64_t v0, v1, v2, v3;
  explicit Sip(const HashKey& k)
      : v0(k.k0 ^ 0x736f6d6570736575ull), v1(k.k1 ^ 0x646f72616e646f6dull),
        v2(k.k0 ^ 0x6c7967656e657261ull), v3(k.k1 ^ 0x7465646279746573ull) {}
  void round() {
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
  }
  // Each message word gets one compression round, and finish adds three more.
  void word(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t finish() {
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Never 0: a block keeps 0 for a hash not computed yet.
uint32_t Fold(uint64_t h) {
  // XORs the high half into the low half, then maps 0 to 1.
  auto r = static_cast<uint32_t>(h ^ (h >> 32));
  return r ? r : 1;
}

}  // namespace

uint32_t KeyedHash(std::string_view s) {
  Sip sip(Key());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  size_t words = n / 8;
  for (size_t i = 0; i < words; ++i) {
    uint64_t m;
    std::memcpy(&m, p + i * 8, 8);  // the key is secret, so host byte order does not matter
    sip.word(m);
  }
  // The last word holds the length in its top byte and the tail bytes below it, with the first
  // byte lowest. For n = 11, one full word is absorbed, bytes 8 to 10 go to shifts 0, 8 and 16,
  // and 11 goes in the top byte.
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (size_t i = words * 8, shift = 0; i < n; ++i, shift += 8) last |= uint64_t{p[i]} << shift;
  sip.word(last);
  return Fold(sip.finish());
}

uint32_t KeyedHash64(uint64_t v) {
  Sip sip(Key());
  sip.word(v);
  return Fold(sip.finish());
}

uint32_t StringHash(std::string_view s) {
  uint32_t h = 0;
  for (char c : s) {
    // Each char is sign-extended. For "ab": h = 0x61, then (0x61 << 4) ^ 0x62 = 0x672.
    h = (h >> 28) ^ (h << 4) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

uint32_t AddressHash(const void* p) {
  // Only the low 32 bits of the address are hashed.
  auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < 4; ++i) {
    auto b = static_cast<signed char>(static_cast<uint8_t>(a >> (8 * i)));
    h = (h ^ static_cast<uint32_t>(static_cast<int32_t>(b))) * 0x01000193u;
  }
  return h;
}

}  // namespace NativeTavo
