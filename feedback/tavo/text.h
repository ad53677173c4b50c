// Shared immutable text: what the string table stores and what string values hold. Copies share
// one block, so a string reference costs a count increment instead of a new allocation. The text
// is NUL-terminated and ends at its first zero byte, as every later use treats it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace NativeTavo {

class Text {
 public:
  Text() = default;
  // Copies n bytes (cut at the first zero byte). Throws std::bad_alloc.
  static Text Make(const char* bytes, size_t n);
  static Text Make(std::string_view s) { return Make(s.data(), s.size()); }
  static Text Make(const char* s) { return Make(std::string_view(s)); }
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

 private:
  struct Block {
    uint32_t refs;
    uint32_t size;
    char data[1];
  };
  static void Free(Block* b);
  Block* b_ = nullptr;
};

// Text hash used by the string-keyed tables: h = (h >> 28) ^ (h << 4) ^ sext(c).
uint32_t StringHash(std::string_view s);
// FNV-1a over the four low bytes of an address, least significant first, bytes sign-extended.
uint32_t AddressHash(const void* p);

}  // namespace NativeTavo
