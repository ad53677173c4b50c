// Set of shared texts by content, for interning the strings of one stream: a text that arrives
// again is handed out as the block already held. Open addressing over the blocks themselves,
// probed by the keyed hash that each block keeps, so an added text costs no allocation of its
// own (only the slot array grows, doubling) and no stream can make its texts collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "feedback/tavo/text.h"

namespace NativeTavo {

class TextInternSet {
 public:
  TextInternSet() = default;
  TextInternSet(const TextInternSet&) = delete;
  TextInternSet& operator=(const TextInternSet&) = delete;
  ~TextInternSet() { clear(); }

  // The held text equal to `text`, else `text` itself after adding it (a reference is kept).
  // Throws std::bad_alloc (the set is unchanged then).
  Text intern(const Text& text) {
    const uint32_t h = text.keyedHash();
    const std::string_view v = text.view();
    if (slots_) {
      for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (!s.block) break;
        if (s.hash == h && (s.block == text.block() || Text::View(s.block) == v))
          return Text::Share(s.block);
      }
    }
    if ((size_t{count_} + 1) * 2 > capacity()) grow();
    Text held = text;
    place(Slot{held.release(), h});
    ++count_;
    return text;
  }

  // Lets every text go; the slot array stays for reuse.
  void clear() {
    for (uint32_t i = 0; slots_ && i <= mask_; ++i) {
      if (slots_[i].block) Text::Adopt(slots_[i].block);
      slots_[i] = Slot{};
    }
    count_ = 0;
  }

  uint32_t size() const { return count_; }
  size_t allocatedBytes() const { return capacity() * sizeof(Slot); }

 private:
  struct Slot {
    void* block = nullptr;
    uint32_t hash = 0;
  };
  size_t capacity() const { return slots_ ? size_t{mask_} + 1 : 0; }
  void place(Slot s) {
    uint32_t i = s.hash & mask_;
    while (slots_[i].block) i = (i + 1) & mask_;
    slots_[i] = s;
  }
  void grow() {
    const uint32_t slots = slots_ ? (mask_ + 1) * 2 : 16;
    std::unique_ptr<Slot[]> old(slots_.release());
    const uint32_t oldSlots = old ? mask_ + 1 : 0;
    try {
      slots_.reset(new Slot[slots]());
    } catch (...) {
      slots_ = std::move(old);
      throw;
    }
    mask_ = slots - 1;
    for (uint32_t i = 0; i < oldSlots; ++i)
      if (old[i].block) place(old[i]);
  }

  std::unique_ptr<Slot[]> slots_;
  uint32_t mask_ = 0;
  uint32_t count_ = 0;
};

}  // namespace NativeTavo
