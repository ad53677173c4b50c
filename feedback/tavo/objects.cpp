/*
 * Implements the class descriptions that decoded objects point to, the generic object the decoder
 * builds for unregistered classes, and the name-keyed registry of native classes. A
 * NativeDynamicClassInfo collects member names as they arrive and maps each member index to the
 * first index with the same name, so repeated names share one slot. GenericObjectClassInfo hands
 * out instance memory from its own blocks (or the heap under AddressSanitizer), keeps one let-go
 * instance for the next Create, and frees all blocks in its destructor, so instances must be gone
 * before their class. A GenericObject keeps its sealed value records right after itself in one
 * allocation, followed by a DynamicMembers pointer when the class is dynamic.
 */
#include "feedback/tavo/objects.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "feedback/tavo/io.h"
#include "feedback/tavo/reference_tables.h"
#include "feedback/tavo/values.h"

namespace NativeTavo {

// ---- class descriptions ---------------------------------------------------------------------

NativeDynamicClassInfo::NativeDynamicClassInfo(Text className, uint32_t memberCapacity, bool dynamic)
    : className_(std::move(className)), capacity_(memberCapacity), dynamic_(dynamic) {
  // The reservation is capped at 8, whatever capacity the stream announces.
  names_.reserve(std::min<uint32_t>(memberCapacity, 8));
}

// Negative or past-the-end indexes give null.
const char* NativeDynamicClassInfo::sealedMemberName(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) return nullptr;
  return names_[static_cast<size_t>(index)].c_str();
}

Text NativeDynamicClassInfo::sealedMemberText(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) return Text();
  return names_[static_cast<size_t>(index)];
}

void NativeDynamicClassInfo::addMemberName(Text name) {
  // Names past the capacity are dropped, so names_.size() never exceeds memberCapacity() and every
  // index firstIndexOf returns lies inside an object's slots.
  if (names_.size() < capacity_) {
    names_.push_back(std::move(name));
    // An emptied cache no longer matches the name count, which makes firstIndexOf and
    // distinctMemberNames rebuild it.
    firstIndex_.clear();
  }
}

int32_t NativeDynamicClassInfo::firstIndexOf(int32_t index) {
  auto n = static_cast<int32_t>(names_.size());
  if (index < 0 || index >= n) return -1;
  // The cache is rebuilt whole whenever its length differs from the name count; after that each
  // look-up is one array read.
  if (firstIndex_.size() != names_.size()) {
    firstIndex_.assign(names_.size(), 0);
    // For up to 8 names a scan from the front is cheap; names a,b,a give 0,1,0.
    if (n <= 8) {
      for (int32_t i = 0; i < n; ++i) {
        // The scan stops at j == i at the latest, since a name equals itself.
        int32_t j = 0;
        while (names_[static_cast<size_t>(j)].view() != names_[static_cast<size_t>(i)].view()) ++j;
        firstIndex_[static_cast<size_t>(i)] = j;
      }
    } else {
      // Keyed look-ups: member names come from the stream and could be made to collide.
      ChainedMap<Text, int32_t, TextKeyTraits> first(1);
      for (int32_t j = 0; j < n; ++j) {
        const Text& name = names_[static_cast<size_t>(j)];
        auto* found = first.find(name);
        // Only a name's first occurrence is inserted, so each later repeat finds the earlier
        // index.
        if (!found) found = first.insert(name, j);
        firstIndex_[static_cast<size_t>(j)] = found->value;
      }
      // Probes add up across every rebuild.
      nameProbes_ += first.probes();
    }
  }
  return firstIndex_[static_cast<size_t>(index)];
}

// An empty class counts as distinct without filling the cache. Otherwise names are distinct
// exactly when each entry maps to itself: a,b,c gives 0,1,2, while a,b,a gives 0,1,0 and clears
// distinct_.
bool NativeDynamicClassInfo::computeDistinct() {
  if (names_.empty()) return true;
  firstIndexOf(0);  // fills firstIndex_ for the current names
  distinct_ = true;
  for (size_t i = 0; i < firstIndex_.size(); ++i) {
    if (firstIndex_[i] != static_cast<int32_t>(i)) distinct_ = false;
  }
  return distinct_;
}

NativeObject* GenericObjectClassInfo::createInstance(NativeTavoContext*) {
  return GenericObject::Create(this);
}

GenericObjectClassInfo::~GenericObjectClassInfo() {
  // The spare is still a constructed object, so its destructor runs here; its memory, like every
  // instance on free_, lies inside the blocks deleted below.
  if (GenericObject* spare = takeSpare()) spare->~GenericObject();  // inside the blocks
  free_ = nullptr;  // inside the blocks
  // Blocks are linked newest first. In sanitizer builds blocks_ stays null and the loop does
  // nothing.
  while (Block* b = blocks_) {
    blocks_ = b->next;
    ::operator delete(b);
  }
}

void* GenericObjectClassInfo::allocateInstance(size_t bytes) {
#if TAVO_INSTANCE_ARENA
  // Every instance of a class has the same size, so any recycled one fits.
  if (Block* recycled = free_) {
    // The free-list link was written over the instance's first bytes, which the caller's
    // construction overwrites again.
    free_ = recycled->next;
    return recycled;
  }
  // Rounds up to a multiple of 8, e.g. 44 becomes 48, so every instance handed out stays 8-byte
  // aligned.
  bytes = (bytes + 7) & ~size_t{7};
  // When the current block cannot hold one more instance, its remainder is abandoned and a new
  // block starts; with 48-byte instances blocks hold 48, 96, 192, ... bytes, capped at 65536.
  if (left_ < bytes) {
    // The first block holds exactly one instance (a class used once costs nothing extra);
    // later blocks double, up to 64 KiB.
    size_t size = lastBlock_ ? std::min<size_t>(lastBlock_ * 2, 64 * 1024) : bytes;
    // An instance larger than the 64 KiB cap still gets a block of its own size.
    if (size < bytes) size = bytes;
    // The header is rounded to 8 as well, so the first instance in a block is aligned.
    constexpr size_t kHeader = (sizeof(Block) + 7) & ~size_t{7};
    auto* b = static_cast<Block*>(::operator new(kHeader + size));
    b->next = blocks_;
    blocks_ = b;
    cursor_ = reinterpret_cast<char*>(b) + kHeader;
    left_ = size;
    lastBlock_ = size;
  }
  void* p = cursor_;
  cursor_ += bytes;
  left_ -= bytes;
  return p;
#else
  return ::operator new(bytes);
#endif
}

// The destructor must already have run; the memory's first bytes become the free-list link and the
// next allocateInstance of this class returns it.
void GenericObjectClassInfo::recycleInstance(void* memory) {
#if TAVO_INSTANCE_ARENA
  auto* b = static_cast<Block*>(memory);
  b->next = free_;
  free_ = b;
#else
  ::operator delete(memory);
#endif
}

// Reached when a spare is already held, the class is dynamic, or in sanitizer builds: the object
// is destroyed and its memory returned at once.
void GenericObjectClassInfo::keepSpareSlow(GenericObject* object) {
  // One spare at most: it is taken by the next instance anyway.
  GenericObject::Recycle(object);
}

void GenericObject::FreeMemory(void* p) { GenericObject::operator delete(p); }

void GenericObject::operator delete(void* p) {
#if TAVO_INSTANCE_ARENA
  (void)p;  // the class's arena owns the memory
#else
  ::operator delete(p);
#endif
}

// A wrapper without a registered class creates nothing and has no name.
NativeObject* NativeClassInfoWrapper::createInstance(NativeTavoContext* context) {
  return registered_ ? registered_->createInstance(context) : nullptr;
}

const char* NativeClassInfoWrapper::className() const {
  return registered_ ? registered_->className() : nullptr;
}

// ---- DynamicMembers -------------------------------------------------------------------------

DynamicMembers::~DynamicMembers() = default;

const char* DynamicMembers::nextName() {
  // Advancing first means the first call from position -1 returns member 0; after the last member
  // the position resets to -1 so the next call starts over.
  ++position_;
  if (position_ >= static_cast<int32_t>(names_.size())) {
    position_ = -1;
    return nullptr;
  }
  return names_[static_cast<size_t>(position_)].c_str();
}

void DynamicMembers::writeCurrentValue(NativeObjectOutput& out) {
  // Before the first nextName or after the end there is no current member, so null is written.
  if (position_ < 0 || position_ >= static_cast<int32_t>(values_.size())) return out.writeNull();
  out.writeValue(values_[static_cast<size_t>(position_)]);
}

TavoValue& DynamicMembers::append(Text name) {
  names_.push_back(std::move(name));
  // Keeps names_ and values_ the same length: if adding the value throws, the name just pushed is
  // removed before rethrowing.
  try {
    values_.emplace_back();
  } catch (...) {
    names_.pop_back();
    throw;
  }
  // The reference points into values_ and is invalidated by a later append that grows the vector.
  return values_.back();
}

const TavoValue& DynamicMembers::value(uint32_t i) const { return values_[i]; }

void DynamicMembers::dropReferences() {
  // Clears each value but keeps the names and the member count.
  for (TavoValue& v : values_) v.clear();
}

// ---- GenericObject --------------------------------------------------------------------------

namespace {
// Rounded to 8 so the pointer after the slots is aligned; 3 records of 12 bytes would take 40.
size_t SlotBytes(uint32_t count) { return (count * sizeof(TavoValue) + 7) & ~size_t{7}; }
}  // namespace

size_t GenericObject::AllocationSize(const GenericObjectClassInfo* info) {
  // Object, then memberCapacity() slots (the announced count, not the names read so far), then one
  // pointer when dynamic: the layout slots() and dynamicSlot() compute addresses from.
  return sizeof(GenericObject) + SlotBytes(info->memberCapacity()) + (info->isDynamic() ? sizeof(void*) : 0);
}

GenericObject* GenericObject::Create(GenericObjectClassInfo* info) {
  // A spare is only kept for non-dynamic classes, so clearing its slots is all it needs.
  if (GenericObject* spare = info->takeSpare()) {
    spare->reuse();
    return spare;
  }
  void* memory = info->allocateInstance(AllocationSize(info));
  // Each slot is constructed in place and the dynamic pointer nulled, because the destructor and
  // dynamicMembers read all of them.
  auto* object = ::new (memory) GenericObject(info);
  TavoValue* s = object->slots();
  for (uint32_t i = 0; i < info->memberCapacity(); ++i) ::new (s + i) TavoValue();
  if (info->isDynamic()) *object->dynamicSlot() = nullptr;
  return object;
}

TavoValue* GenericObject::slots() const {
  return reinterpret_cast<TavoValue*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + sizeof(GenericObject));
}

DynamicMembers** GenericObject::dynamicSlot() const {
  // Non-dynamic classes have no pointer after the slots.
  if (!info_->isDynamic()) return nullptr;
  return reinterpret_cast<DynamicMembers**>(reinterpret_cast<char*>(slots()) + SlotBytes(info_->memberCapacity()));
}

DynamicMembers* GenericObject::dynamicMembers() const {
  DynamicMembers** d = dynamicSlot();
  return d ? *d : nullptr;
}

void GenericObject::reuse() {
  // Makes the object held by nothing again; the dynamic pointer is left alone, as spares are never
  // dynamic.
  resetOwnership();
  TavoValue* s = slots();
  for (uint32_t i = 0, n = info_->memberCapacity(); i < n; ++i) s[i].clear();
}

void GenericObject::Recycle(GenericObject* object) {
  // info_ is read first, because the object's fields are gone once its destructor has run.
  GenericObjectClassInfo* info = object->info_;
  object->~GenericObject();
  info->recycleInstance(object);
}

GenericObject::~GenericObject() {
  // Clearing a record is all its destructor does.
  GenericObject::dropReferences();
  // Deletes the DynamicMembers created on first use by readDynamicMember or addDynamicMember;
  // deleting null does nothing.
  if (DynamicMembers** d = dynamicSlot()) delete *d;
}

void GenericObject::dropReferences() {
  TavoValue* s = slots();
  uint32_t count = info_->memberCapacity();
  for (uint32_t i = 0; i < count; ++i) s[i].clear();
  if (DynamicMembers* d = dynamicMembers()) d->dropReferences();
}

const TavoValue* GenericObject::slot(uint32_t i) const {
  // Out-of-range and never-filled slots both give null.
  if (i >= slotCount()) return nullptr;
  const TavoValue& v = slots()[i];
  return v.empty() ? nullptr : &v;
}

// Unlike slot, empty records are returned too, so a writer can fill them.
TavoValue* GenericObject::mutableSlot(uint32_t i) { return i < slotCount() ? &slots()[i] : nullptr; }

int32_t GenericObject::indexOf(const char* name) const {
  // Linear strcmp scan; a repeated name resolves to its first index, as firstIndexOf does.
  if (!name) return -1;
  int32_t count = info_->sealedMemberCount();
  for (int32_t i = 0; i < count; ++i) {
    const char* member = info_->sealedMemberName(i);
    if (!member) return -1;
    if (std::strcmp(member, name) == 0) return i;
  }
  return -1;
}

bool GenericObject::readInto(NativeObjectInput& in, int32_t index) {
  // The value goes into a temporary first; the slot is then cleared and filled only on success, so
  // a failed read leaves it empty. The result is true either way: the member was found.
  TavoValue value;
  bool ok = in.readValue(value);
  TavoValue& slot = slots()[index];
  slot.clear();  // a repeated member name releases the earlier record
  if (ok) slot = std::move(value);
  return true;
}

bool GenericObject::readSealedInOrder(NativeObjectInput& in, int32_t count) {
  TavoValue* s = slots();
  bool plain = true;
  // Stops once the input reports an error, leaving later slots as they were.
  for (int32_t i = 0; i < count && !in.error(); ++i) {
    // Nothing looks at a slot while its value is read; a failed read leaves it empty.
    if (!in.readMemberValue(s[i], plain)) s[i].clear();
  }
  return plain;
}

bool GenericObject::readSealedMember(NativeObjectInput& in, const char* name) {
  int32_t index = indexOf(name);
  if (index < 0 || static_cast<uint32_t>(index) >= slotCount()) return false;
  return readInto(in, index);
}

bool GenericObject::readSealedMemberAt(NativeObjectInput& in, int32_t index, const char* name) {
  // Takes the fast path only when name is the very pointer stored for that index (a pointer
  // comparison, not strcmp); any other pointer falls back to the search by name.
  if (index < 0 || info_->sealedMemberName(index) != name) return readSealedMember(in, name);
  // Repeated names go to their first slot: with members k,k, index 1 maps to slot 0.
  int32_t first = info_->firstIndexOf(index);
  if (first < 0 || static_cast<uint32_t>(first) >= slotCount()) return false;
  return readInto(in, first);
}

bool GenericObject::readDynamicMember(NativeObjectInput& in, const char* name) {
  // A null name becomes an empty text of length 0.
  return readDynamicMember(in, Text::Make(name, name ? std::strlen(name) : 0));
}

bool GenericObject::readDynamicMember(NativeObjectInput& in, Text name) {
  DynamicMembers** d = dynamicSlot();
  if (!d) return true;  // a class that is not dynamic reads nothing
  // Created on first use and owned by the object until its destructor.
  if (!*d) *d = new DynamicMembers();
  TavoValue value;
  bool ok = in.readValue(value);
  // The name is appended even when the value read fails, leaving that member's value empty; a
  // repeated name adds another member.
  TavoValue& stored = (*d)->append(std::move(name));
  if (ok) stored = std::move(value);
  return true;
}

TavoValue* GenericObject::addDynamicMember(const char* name) {
  DynamicMembers** d = dynamicSlot();
  if (!d) return nullptr;
  if (!*d) *d = new DynamicMembers();
  // The returned pointer points into values_ and stays valid only until the next append grows it.
  return &(*d)->append(Text::Make(name, name ? std::strlen(name) : 0));
}

const TavoValue* GenericObject::sealedMemberValue(const char* name) const {
  // A member that was never read gives null, the same as an unknown name.
  int32_t index = indexOf(name);
  if (index < 0) return nullptr;
  return slot(static_cast<uint32_t>(index));
}

IDynamicPropertyIterator* GenericObject::dynamicProperties() { return dynamicMembers(); }

void GenericObject::writeSealedValues(NativeObjectOutput& out) {
  // One value per stored name, in member order, with null for slots never read.
  auto count = static_cast<uint32_t>(info_->sealedMemberCount());
  for (uint32_t i = 0; i < count; ++i) {
    const TavoValue* v = slot(i);
    if (v) out.writeValue(*v); else out.writeNull();
  }
}

// ---- ClassListImpl --------------------------------------------------------------------------

ClassListImpl::ClassListImpl(uint32_t buckets, uint8_t flags) : table_(buckets, flags) {}

ClassListImpl::~ClassListImpl() {
  table_.forEach([](uintptr_t, uintptr_t value) {
    auto* info = reinterpret_cast<NativeClassInfo*>(value);
    // Only descriptions marked as owned by the list are deleted; others stay with whoever
    // registered them.
    if (info->ownedByClassList()) delete info;
  });
  table_.clear();
}

bool ClassListImpl::registerClass(NativeClassInfo* info) {
  // A null or nameless description is refused; whether names compare with case follows the table
  // flags given at construction.
  if (!info || !info->className()) return false;
  return table_.insert(info->className(), reinterpret_cast<uintptr_t>(info));
}

NativeClassInfo* ClassListImpl::find(const char* className) {
  uintptr_t value = 0;
  // A null name is refused before the table is asked.
  if (!className || !table_.find(className, &value)) return nullptr;
  return reinterpret_cast<NativeClassInfo*>(value);
}

}  // namespace NativeTavo
