#include "feedback/tavo/text.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace NativeTavo {

Text Text::Make(const char* bytes, size_t n) {
  if (bytes) {
    const void* zero = std::memchr(bytes, 0, n);
    if (zero) n = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
  } else {
    n = 0;
  }
  auto* b = static_cast<Block*>(::operator new(offsetof(Block, data) + n + 1));
  b->refs = 1;
  b->size = static_cast<uint32_t>(n);
  if (n) std::memcpy(b->data, bytes, n);
  b->data[n] = 0;
  Text t;
  t.b_ = b;
  return t;
}

void Text::Free(Block* b) { ::operator delete(b); }

uint32_t StringHash(std::string_view s) {
  uint32_t h = 0;
  for (char c : s) {
    h = (h >> 28) ^ (h << 4) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

uint32_t AddressHash(const void* p) {
  auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < 4; ++i) {
    auto b = static_cast<signed char>(static_cast<uint8_t>(a >> (8 * i)));
    h = (h ^ static_cast<uint32_t>(static_cast<int32_t>(b))) * 0x01000193u;
  }
  return h;
}

}  // namespace NativeTavo
