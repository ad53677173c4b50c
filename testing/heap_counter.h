#pragma once
// Heap accounting for a whole test or benchmark program: linking `brivo_heap_counter` replaces
// the global operator new and delete with versions that count the bytes requested.
#include <cstddef>

namespace brivo::testing {

// Bytes requested through operator new and not yet freed.
std::size_t HeapInUse();

// The most heap held at once from construction on, above what was held at construction.
// One measurement at a time: a new one restarts the program's peak.
class HeapPeak {
 public:
  HeapPeak();
  std::size_t AboveStart() const;

 private:
  std::size_t base_;
};

}  // namespace brivo::testing
