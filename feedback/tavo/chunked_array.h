// Growable array that never moves its entries: storage comes in fixed chunks, so growing costs
// one chunk, never a copy of the whole table (which would double the peak memory of a large
// report for a moment). Index access is two loads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace NativeTavo {

template <class T>
class ChunkedArray {
 public:
  static constexpr uint32_t kShift = 10;
  static constexpr uint32_t kChunk = 1u << kShift;

  uint32_t size() const { return size_; }
  T& operator[](uint32_t i) { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  const T& operator[](uint32_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }

  // Throws std::bad_alloc; the array is unchanged then.
  void push_back(T v) {
    if (size_ < kChunk) {
      // The first chunk starts small and grows fourfold, so the many small tables of array
      // values cost a few bytes each rather than a whole chunk.
      if (size_ >= firstCapacity_) growFirst();
    } else if ((size_ >> kShift) >= chunks_.size()) {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(std::make_unique<T[]>(kChunk));
    }
    (*this)[size_] = v;
    ++size_;
  }
  size_t allocatedBytes() const {
    size_t slots = chunks_.empty() ? 0 : (chunks_.size() == 1 ? firstCapacity_ : chunks_.size() * size_t{kChunk});
    return slots * sizeof(T) + chunks_.capacity() * sizeof(std::unique_ptr<T[]>);
  }
  // Shrinks the logical size; the storage stays for reuse.
  void truncate(uint32_t n) { if (n < size_) size_ = n; }
  void free() {
    chunks_.clear();
    size_ = 0;
    firstCapacity_ = 0;
  }

 private:
  void growFirst() {
    uint32_t capacity = firstCapacity_ ? firstCapacity_ * 4 : 4;
    if (capacity > kChunk) capacity = kChunk;
    auto fresh = std::make_unique<T[]>(capacity);
    for (uint32_t i = 0; i < size_; ++i) fresh[i] = chunks_[0][i];
    if (chunks_.empty()) chunks_.push_back(std::move(fresh)); else chunks_[0] = std::move(fresh);
    firstCapacity_ = capacity;
  }
  uint32_t firstCapacity_ = 0;
  std::vector<std::unique_ptr<T[]>> chunks_;
  uint32_t size_ = 0;
};

}  // namespace NativeTavo
