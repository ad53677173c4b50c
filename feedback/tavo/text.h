// Shared immutable text: what the string table stores and what string values hold. Copies share
// one block, so a string reference costs a count increment instead of a new allocation. The text
// is NUL-terminated and ends at its first zero byte, as every later use treats it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace NativeTavo {

uint32_t KeyedHash(std::string_view s);

class Text {
 public:
  Text() = default;
  // Copies n bytes (cut at the first zero byte). Throws std::bad_alloc.
  static Text Make(const char* bytes, size_t n);
  static Text Make(std::string_view s) { return Make(s.data(), s.size()); }
  static Text Make(const char* s) { return Make(std::string_view(s)); }
  // A text of n bytes that fill(char* destination) writes (cut at the first zero byte after);
  // a null text when fill returns false. Throws std::bad_alloc.
  template <class Filler>
  static Text Fill(size_t n, Filler&& fill) {
    Block* b = static_cast<Block*>(::operator new(offsetof(Block, data) + n + 1));
    Text t;
    t.b_ = b;
    b->refs = 1;
    b->size = static_cast<uint32_t>(n);
    b->hash = 0;
    b->data[n] = 0;
    if (!fill(b->data)) {
      t.reset();
      return t;
    }
    if (const void* zero = std::memchr(b->data, 0, n)) b->size = static_cast<uint32_t>(static_cast<const char*>(zero) - b->data);
    return t;
  }
  Text(const Text& o) : b_(o.b_) { if (b_) ++b_->refs; }
  Text(Text&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  Text& operator=(Text o) noexcept { std::swap(b_, o.b_); return *this; }
  ~Text() { reset(); }
  void reset() {
    if (b_ && --b_->refs == 0) Free(b_);
    b_ = nullptr;
  }

  bool null() const { return b_ == nullptr; }
  const char* c_str() const { return b_ ? b_->data : nullptr; }
  uint32_t size() const { return b_ ? b_->size : 0; }
  std::string_view view() const { return b_ ? std::string_view(b_->data, b_->size) : std::string_view(); }

  // Raw handle for compact storage in a value record; Adopt takes over one reference.
  void* release() { void* p = b_; b_ = nullptr; return p; }
  static Text Adopt(void* p) { Text t; t.b_ = static_cast<Block*>(p); return t; }
  static Text Share(void* p) { Text t; t.b_ = static_cast<Block*>(p); if (t.b_) ++t.b_->refs; return t; }
  static const char* CStr(void* p) { return p ? static_cast<Block*>(p)->data : nullptr; }
  static uint32_t SizeOf(void* p) { return p ? static_cast<Block*>(p)->size : 0; }
  static std::string_view View(void* p) { return p ? std::string_view(CStr(p), SizeOf(p)) : std::string_view(); }
  // Heap bytes of a block of n text bytes.
  static size_t BlockBytes(size_t n) { return offsetof(Block, data) + n + 1; }

  // Keyed hash of the text (KeyedHash below), computed once per block and kept with it, so a
  // long text referenced many times is hashed once.
  uint32_t keyedHash() const { return b_ ? BlockHash(b_) : EmptyHash(); }
  static uint32_t KeyedHashOf(void* p) { return p ? BlockHash(static_cast<Block*>(p)) : EmptyHash(); }
  // Same text; blocks shared by copies compare without looking at the bytes.
  bool operator==(const Text& o) const { return b_ == o.b_ || view() == o.view(); }
  bool sameBlock(const Text& o) const { return b_ == o.b_; }
  void* block() const { return b_; }

 private:
  struct Block {
    uint32_t refs;
    uint32_t size;
    uint32_t hash;  // 0 until computed
    char data[1];
  };
  static void Free(Block* b);
  // KeyedHash of the empty text, worked out once.
  static uint32_t EmptyHash();
  static uint32_t BlockHash(Block* b);
  Block* b_ = nullptr;
};

// Text hash used by the string-keyed tables: h = (h >> 28) ^ (h << 4) ^ sext(c).
uint32_t StringHash(std::string_view s);
// Hash for look-up indexes: keyed with a secret drawn once per process, so that keys that
// collide cannot be made in advance (the text hash above is linear: colliding texts are easy to
// build). Never used where an order that a caller sees depends on the hash.
uint32_t KeyedHash(std::string_view s);
uint32_t KeyedHash64(uint64_t v);
// FNV-1a over the four low bytes of an address, least significant first, bytes sign-extended.
uint32_t AddressHash(const void* p);

}  // namespace NativeTavo
