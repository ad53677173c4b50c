#pragma once
// The extraction's hash tables of one stream: open addressing with linear probing over a
// power-of-two array kept at most half full. A slot type is free as default-constructed and
// says whether it is taken with `taken()`; each table hands in where a slot's probe starts
// (any number: the table masks it).
#include <cstddef>
#include <vector>

namespace brivo::feedback {

template <class Slot>
class ProbeSlots {
 public:
  // Room for `count` taken slots, doubling from `first` slots; `start(slot)` is where a kept
  // slot's probe starts. The grown array is made before the old one is let go, so a failed
  // allocation leaves the table as it was.
  template <class Start>
  void Reserve(std::size_t count, std::size_t first, Start start) {
    if (count * 2 <= slots_.size()) return;
    std::vector<Slot> grown(slots_.empty() ? first : slots_.size() * 2);
    for (const Slot& slot : slots_)
      if (slot.taken()) Free(grown, start(slot)) = slot;
    slots_.swap(grown);
  }
  // The first slot from `start` on that `match` accepts, or the free slot that ends the probe
  // (null when nothing was ever reserved).
  template <class Match>
  const Slot* Probe(std::size_t start, Match match) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = start & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.taken() || match(slot)) return &slot;
    }
  }
  template <class Match>
  Slot* Probe(std::size_t start, Match match) {
    return const_cast<Slot*>(static_cast<const ProbeSlots&>(*this).Probe(start, match));
  }
  // The taken slot `match` accepts, or null.
  template <class Match>
  const Slot* Find(std::size_t start, Match match) const {
    const Slot* slot = Probe(start, match);
    return slot != nullptr && slot->taken() ? slot : nullptr;
  }
  // Keeps `slot` (not in the table yet; room reserved).
  void Put(const Slot& slot, std::size_t start) { Free(slots_, start) = slot; }

  const std::vector<Slot>& slots() const { return slots_; }

 private:
  static Slot& Free(std::vector<Slot>& slots, std::size_t start) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = start & mask;
    while (slots[i].taken()) i = (i + 1) & mask;
    return slots[i];
  }

  std::vector<Slot> slots_;
};

}  // namespace brivo::feedback
