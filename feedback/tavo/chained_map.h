// Chained hash map behind the writing-side reference tables and the dictionary value. New nodes
// go to the end of their chain, so iteration order is bucket order, then insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace NativeTavo {

// Traits: static uint32_t Hash(const Key&); static bool Equal(const Key& stored, const Key& probe).
template <class Key, class Mapped, class Traits>
class ChainedMap {
 public:
  struct Node {
    Key key;
    Mapped value;
    Node* next;
  };

  static constexpr uint32_t kInitialBuckets = 128;

  ChainedMap() = default;
  explicit ChainedMap(uint32_t initialBuckets) : capacity_(initialBuckets ? initialBuckets : 1) {}
  ChainedMap(const ChainedMap&) = delete;
  ChainedMap& operator=(const ChainedMap&) = delete;
  ~ChainedMap() {
    clear();
    delete[] buckets_;
  }

  uint32_t size() const { return size_; }
  // Bucket count; the first array is allocated with the first insertion, so an unused map costs
  // no memory.
  uint32_t capacity() const { return capacity_; }

  Node* find(const Key& key) const {
    if (!buckets_ || capacity_ == 0) return nullptr;
    for (Node* n = buckets_[Traits::Hash(key) % capacity_]; n; n = n->next) {
      if (Traits::Equal(n->key, key)) return n;
    }
    return nullptr;
  }

  // Maps key to value; an existing equal key keeps its node and takes the new value. Throws
  // std::bad_alloc when no node can be had (the map is unchanged then).
  Node* insert(Key key, Mapped value) {
    if (size_ + 1 > capacity_) grow();
    if (!buckets_) allocateInitial();
    if (Node* n = find(key)) {
      n->value = std::move(value);
      return n;
    }
    Node* n = new Node{std::move(key), std::move(value), nullptr};
    Node** slot = &buckets_[Traits::Hash(n->key) % capacity_];
    while (*slot) slot = &(*slot)->next;
    *slot = n;
    ++size_;
    return n;
  }

  bool remove(const Key& key) {
    if (!buckets_ || capacity_ == 0) return false;
    for (Node** slot = &buckets_[Traits::Hash(key) % capacity_]; *slot; slot = &(*slot)->next) {
      if (Traits::Equal((*slot)->key, key)) {
        Node* n = *slot;
        *slot = n->next;
        --size_;
        delete n;
        return true;
      }
    }
    return false;
  }

  template <class Fn>
  void forEach(Fn&& fn) const {
    if (!buckets_) return;
    for (uint32_t b = 0; b < capacity_; ++b) {
      for (Node* n = buckets_[b]; n; n = n->next) fn(n->key, n->value);
    }
  }

  // Frees every node, keeps the buckets.
  void clear() {
    if (!buckets_) return;
    for (uint32_t b = 0; b < capacity_; ++b) {
      Node* n = buckets_[b];
      buckets_[b] = nullptr;
      while (n) {
        Node* next = n->next;
        delete n;
        n = next;
      }
    }
    size_ = 0;
  }

 private:
  void allocateInitial() {
    buckets_ = new Node*[capacity_]();
  }

  void grow() {
    uint32_t newCap = capacity_ ? capacity_ * 2 : 2;
    if (newCap < capacity_) return;
    if (!buckets_) {  // nothing to move yet
      capacity_ = newCap;
      return;
    }
    Node** fresh = new (std::nothrow) Node*[newCap]();
    if (!fresh) return;  // keeps its buckets and inserts anyway
    for (uint32_t b = 0; b < capacity_; ++b) {
      Node* n = buckets_[b];
      while (n) {
        Node* next = n->next;
        n->next = nullptr;
        Node** slot = &fresh[Traits::Hash(n->key) % newCap];
        while (*slot) slot = &(*slot)->next;
        *slot = n;
        n = next;
      }
    }
    delete[] buckets_;
    buckets_ = fresh;
    capacity_ = newCap;
  }

  Node** buckets_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = kInitialBuckets;
};

}  // namespace NativeTavo
