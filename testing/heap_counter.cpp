/*
 * Replaces the global operator new and delete with malloc-based versions that store each requested
 * size in a 16-byte header in front of the block. Free subtracts exactly what Allocate added.
 * g_current tracks the bytes held and g_peak its maximum. HeapPeak resets g_peak to the current
 * level and later reports the rise above it.
 */
#include "testing/heap_counter.h"

#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front, so a free knows how much to take off.
constexpr std::size_t kHeader = 16;
std::size_t g_current = 0;
std::size_t g_peak = 0;

void* Allocate(std::size_t size) {
  // The 16-byte offset keeps the block aligned for any type malloc itself aligns to up to 16
  // bytes.
  auto* p = static_cast<std::size_t*>(std::malloc(size + kHeader));
  // Replaceable operator new must throw on failure; the nothrow forms below turn the exception
  // into nullptr.
  if (!p) throw std::bad_alloc();
  *p = size;
  g_current += size;
  if (g_current > g_peak) g_peak = g_current;
  return reinterpret_cast<char*>(p) + kHeader;
}

void Free(void* ptr) {
  if (!ptr) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - kHeader);
  g_current -= *p;
  std::free(p);
}

}  // namespace

namespace brivo::testing {

std::size_t HeapInUse() { return g_current; }

// For example, with 1000 bytes held here, a rise to 1500 and a fall back to 1200, AboveStart
// returns 500.
HeapPeak::HeapPeak() : base_(g_current) { g_peak = g_current; }

std::size_t HeapPeak::AboveStart() const { return g_peak - base_; }

}  // namespace brivo::testing

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
// The size argument is ignored, because the header already holds the size.
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
