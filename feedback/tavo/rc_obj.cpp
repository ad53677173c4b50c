#include "feedback/tavo/rc_obj.h"

#include <algorithm>
#include <new>

namespace NativeTavo {
namespace {

constexpr uint64_t kNoGroupBit = 1;

bool InGroup(uint64_t word) { return (word & kNoGroupBit) == 0; }
int32_t CountOf(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word >> 32)); }
uint32_t TagOf(uint64_t word) { return static_cast<uint32_t>(word & 0xFFFFFFFFu) >> 1; }
uint64_t Pack(int32_t count, uint32_t tag) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(count)) << 32) |
         (static_cast<uint64_t>(tag & 0x7FFFFFFFu) << 1) | kNoGroupBit;
}

}  // namespace

// Destruction is queued and drained in a loop: releasing the last holder of a long chain of
// values would otherwise recurse once per link.
struct Reaper {
  static thread_local RCObj* pendingValues;
  static thread_local RefGroup* pendingGroups;
  static thread_local bool draining;

  static void Drain() {
    if (draining) return;
    draining = true;
    for (;;) {
      if (RefGroup* g = pendingGroups) {
        pendingGroups = g->nextPending_;
        TearDown(g);
        continue;
      }
      if (!pendingValues) break;
      DrainValues();
    }
    draining = false;
  }

  // Out of line: groups are rare, and Drain stays small enough to inline where single values
  // are released (every item of a report).
#if defined(__GNUC__)
  __attribute__((noinline))
#endif
  static void TearDown(RefGroup* g) {
    g->count_ = -1;  // releases made while members go away do nothing
    for (RCObj* m : g->members_) m->dropReferences();
    // Values that only the members kept (the boxes of a vector of values) may hold uncounted
    // references into the group; they go while the members' memory is still valid.
    DrainValues();
    // Every destructor runs before any member's memory is freed: a destructor may release
    // another member, which must still be there to be looked at.
    for (RCObj* m : g->members_) m->~RCObj();
    DrainValues();
    for (auto& [memory, deallocate] : g->memory_) deallocate(memory);
    delete g;
  }

  static void DrainValues() {
    while (RCObj* v = pendingValues) {
      pendingValues = reinterpret_cast<RCObj*>(static_cast<uintptr_t>(v->word_));
      delete v;
    }
  }
};

thread_local RCObj* Reaper::pendingValues = nullptr;
thread_local RefGroup* Reaper::pendingGroups = nullptr;
thread_local bool Reaper::draining = false;

namespace {
void PlainDelete(void* memory) { ::operator delete(memory); }
}  // namespace

RCObj::Deallocate RCObj::deallocator() const { return &PlainDelete; }

int32_t RCObj::referenceCount() const { return InGroup(word_) ? 0 : CountOf(word_); }
uint32_t RCObj::registrationTag() const { return InGroup(word_) ? 0 : TagOf(word_); }
RefGroup* RCObj::group() const {
  return InGroup(word_) ? reinterpret_cast<RefGroup*>(static_cast<uintptr_t>(word_)) : nullptr;
}

void AcquireSlow(RCObj* v) {
  if (!v) return;
  if (RefGroup* g = v->group()) {
    if (g->count_ >= 0) ++g->count_;
    return;
  }
  v->word_ = Pack(CountOf(v->word_) + 1, TagOf(v->word_));
}

void RegisterSlow(RCObj* v) {
  if (!v) return;
  if (RefGroup* g = v->group()) {
    if (g->count_ < 0) --g->count_; else ++g->count_;
    return;
  }
  v->word_ = Pack(CountOf(v->word_) + 1, TagOf(v->word_) + 1);
}

void ReleaseSlow(RCObj* v) {
  if (!v) return;
  if (RefGroup* g = v->group()) {
    if (g->count_ <= 0) return;
    if (--g->count_ == 0) {
      g->count_ = -1;
      g->nextPending_ = Reaper::pendingGroups;
      Reaper::pendingGroups = g;
      Reaper::Drain();
    }
    return;
  }
  int32_t count = CountOf(v->word_);
  if (count > 1) {
    v->word_ = Pack(count - 1, TagOf(v->word_));
    return;
  }
  if (!Reaper::draining && !Reaper::pendingValues && !Reaper::pendingGroups) {
    // Nothing queued: destroy at once, and drain whatever that destruction queues.
    Reaper::draining = true;
    delete v;
    Reaper::draining = false;
    if (Reaper::pendingValues || Reaper::pendingGroups) Reaper::Drain();
    return;
  }
  v->word_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Reaper::pendingValues));
  Reaper::pendingValues = v;
  Reaper::Drain();
}

void CycleJoin(RefGroup* g, RCObj* v) {
  uint32_t t = v->registrationTag();
  // May throw; nothing has changed yet.
  if (g->members_.size() == g->members_.capacity()) g->members_.reserve(std::max<size_t>(4, g->members_.size() * 2));
  if (g->memory_.size() == g->memory_.capacity()) g->memory_.reserve(std::max<size_t>(4, g->memory_.size() * 2));
  g->members_.push_back(v);
  g->memory_.emplace_back(dynamic_cast<void*>(v), v->deallocator());
  if (g->count_ < 0) g->count_ -= static_cast<int32_t>(t); else g->count_ += static_cast<int32_t>(t);
  v->word_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(g));
}

}  // namespace NativeTavo
