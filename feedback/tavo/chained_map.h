// Hash map behind the writing-side reference tables and the dictionary value.
//
// Two hashes are involved. Look-ups go through an open-addressing index keyed by a secret
// (Traits::IndexHash), so that no stream can make its keys collide: every look-up costs a few
// probes whatever the keys. The table's own hash (Traits::Hash) only fixes the order in which
// forEach visits the entries: bucket by bucket (hash modulo the bucket count), and within a
// bucket in insertion order, as a chained table that appends to its chains would. The bucket
// count follows the same rule as such a table (it doubles before an insertion that would make
// the size exceed it) but no bucket array is kept: an unused map costs nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace NativeTavo {

// Traits: static uint32_t Hash(const Key&); static uint32_t IndexHash(const Key&);
// static bool Equal(const Key& stored, const Key& probe); optionally
// static bool Unmatchable(const Key&): true for a key that equals nothing, itself included
// (such a key is stored but never indexed: no look-up can find it).
template <class Key, class Mapped, class Traits>
class ChainedMap {
 public:
  struct Node {
    Key key;
    Mapped value;
    uint32_t indexHash;
    uint32_t position;  // in insertion order
  };

  static constexpr uint32_t kInitialBuckets = 128;

  ChainedMap() = default;
  explicit ChainedMap(uint32_t initialBuckets) : capacity_(initialBuckets ? initialBuckets : 1) {}
  ChainedMap(const ChainedMap&) = delete;
  ChainedMap& operator=(const ChainedMap&) = delete;
  ~ChainedMap() {
    clear();
    delete[] index_;
  }

  uint32_t size() const { return size_; }
  // Bucket count of the ordering rule (what the footprint estimates count).
  uint32_t capacity() const { return capacity_; }
  // Heap bytes the map holds: nodes, the order list and the index.
  size_t allocatedBytes() const {
    return size_t{size_} * sizeof(Node) + order_.capacity() * sizeof(Node*) +
           (index_ ? (size_t{mask_} + 1) * sizeof(Node*) : 0);
  }
  // Index slots looked at by look-ups so far (tests check that look-ups stay cheap).
  uint64_t probes() const { return probes_; }

  Node* find(const Key& key) const {
    if (!index_ || Unmatchable(key)) return nullptr;
    uint32_t h = Traits::IndexHash(key);
    for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
      ++probes_;
      Node* n = index_[i];
      if (!n) return nullptr;
      if (n->indexHash == h && Traits::Equal(n->key, key)) return n;
    }
  }

  // Look-up by a probe of another type: h must be IndexHash of the key it stands for.
  template <class Equal>
  Node* findHashed(uint32_t h, Equal&& equal) const {
    if (!index_) return nullptr;
    for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
      ++probes_;
      Node* n = index_[i];
      if (!n) return nullptr;
      if (n->indexHash == h && equal(n->key)) return n;
    }
  }

  // Maps key to value; an existing equal key keeps its node (and place) and takes the new
  // value. Throws std::bad_alloc (the map is unchanged then).
  Node* insert(Key key, Mapped value) {
    if (Node* n = find(key)) {
      n->value = std::move(value);
      return n;
    }
    bool indexed = !Unmatchable(key);
    if (indexed && (size_t{indexed_} + 1) * 2 > (index_ ? size_t{mask_} + 1 : 0)) growIndex();
    if (order_.size() == order_.capacity()) order_.reserve(std::max<size_t>(8, order_.size() * 2));
    uint32_t h = indexed ? Traits::IndexHash(key) : 0;
    Node* n = new Node{std::move(key), std::move(value), h, static_cast<uint32_t>(order_.size())};
    order_.push_back(n);  // room was made above: cannot throw
    if (indexed) {
      place(n);
      ++indexed_;
    }
    if (size_ + 1 > capacity_) {
      uint32_t doubled = capacity_ ? capacity_ * 2 : 2;
      if (doubled > capacity_) capacity_ = doubled;
    }
    ++size_;
    return n;
  }

  bool remove(const Key& key) {
    Node* n = find(key);
    if (!n) return false;
    unindex(n);
    order_[n->position] = nullptr;
    ++holes_;
    --size_;
    delete n;
    if (holes_ > 16 && holes_ * 2 > order_.size()) compact();
    return true;
  }

  // Bucket order of Traits::Hash, then insertion order.
  template <class Fn>
  void forEach(Fn&& fn) const {
    std::vector<std::pair<uint32_t, Node*>> sorted;
    sorted.reserve(size_);
    for (Node* n : order_) {
      if (n) sorted.emplace_back(Traits::Hash(n->key) % capacity_, n);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [bucket, n] : sorted) fn(n->key, n->value);
  }

  // Insertion order (for walks whose order nobody sees).
  template <class Fn>
  void forEachUnordered(Fn&& fn) const {
    for (Node* n : order_) {
      if (n) fn(n->key, n->value);
    }
  }

  // Frees every node; the bucket count stays.
  void clear() {
    std::vector<Node*> nodes;
    nodes.swap(order_);
    if (index_) std::fill(index_, index_ + mask_ + 1, nullptr);
    size_ = 0;
    indexed_ = 0;
    holes_ = 0;
    for (Node* n : nodes) delete n;
  }

 private:
  static bool Unmatchable(const Key& key) {
    if constexpr (requires { Traits::Unmatchable(key); }) {
      return Traits::Unmatchable(key);
    } else {
      return false;
    }
  }

  void place(Node* n) {
    uint32_t i = n->indexHash & mask_;
    while (index_[i]) i = (i + 1) & mask_;
    index_[i] = n;
  }

  void growIndex() {
    uint32_t slots = index_ ? (mask_ + 1) * 2 : 8;
    Node** fresh = new Node*[slots]();
    Node** old = index_;
    uint32_t oldSlots = old ? mask_ + 1 : 0;
    index_ = fresh;
    mask_ = slots - 1;
    for (uint32_t i = 0; i < oldSlots; ++i) {
      if (old[i]) place(old[i]);
    }
    delete[] old;
  }

  // Backward-shift deletion keeps every probe sequence unbroken without tombstones.
  void unindex(Node* n) {
    uint32_t i = n->indexHash & mask_;
    while (index_[i] != n) i = (i + 1) & mask_;
    for (uint32_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      Node* m = index_[j];
      if (!m) break;
      uint32_t home = m->indexHash & mask_;
      // m may move into the hole at i unless its home lies cyclically in (i, j].
      bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!homeBetween) {
        index_[i] = m;
        i = j;
      }
    }
    index_[i] = nullptr;
    --indexed_;
  }

  void compact() {
    size_t k = 0;
    for (Node* n : order_) {
      if (n) {
        n->position = static_cast<uint32_t>(k);
        order_[k++] = n;
      }
    }
    order_.resize(k);
    order_.shrink_to_fit();
    holes_ = 0;
  }

  std::vector<Node*> order_;  // insertion order; removed entries leave a null until compacted
  Node** index_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t indexed_ = 0;
  uint32_t holes_ = 0;
  uint32_t size_ = 0;
  uint32_t capacity_ = kInitialBuckets;
  mutable uint64_t probes_ = 0;
};

}  // namespace NativeTavo
