// Reference-counted base of every decoded value that is not a scalar or a string, and the
// cycle groups that let a graph of values that refer to one another be freed together.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace NativeTavo {

class RefGroup;

// Kinds of shared values; the numbers are the markers that introduce them. XML read with the
// legacy marker 7 reports kind 11 too: the two markers name the same value type.
enum class ValueKind : int32_t {
  kXml = 11,
  kDate = 8,
  kArray = 9,
  kObject = 10,
  kByteArray = 12,
  kIntVector = 13,
  kUintVector = 14,
  kDoubleVector = 15,
  kValueVector = 16,
  kDictionary = 17,
};

class RCObj {
 public:
  RCObj() = default;
  RCObj(const RCObj&) = delete;
  RCObj& operator=(const RCObj&) = delete;
  virtual ~RCObj() = default;

  virtual ValueKind valueKind() const = 0;
  // Byte buffers report whether they only borrow their storage; every other value owns all of
  // its parts.
  virtual bool borrowsStorage() const { return false; }

  // Own reference count; meaningless once the value has joined a group.
  int32_t referenceCount() const;
  // Number of registrations in a reading-side lookup while the value is in no group.
  uint32_t registrationTag() const;
  RefGroup* group() const;
  // In no group, with one reference, which is one lookup's registration.
  bool heldOnlyByItsRegistration() const { return word_ == ((uint64_t{1} << 32) | (1u << 1) | 1u); }

  // Gives back the memory of a value whose destructor has run. A group runs the destructor of
  // every member before it frees any member (a destructor may still reach another member), so
  // destruction and freeing are separate steps. The default suits values made with plain new;
  // a class with its own allocation overrides deallocator().
  using Deallocate = void (*)(void* memory);
  virtual Deallocate deallocator() const;

 protected:
  // Lets go of every value this one holds. A group calls it on all of its members before any
  // member is destroyed, so that no destructor reaches a member that is already gone. Must be
  // idempotent: the destructor calls it again.
  virtual void dropReferences() {}
  // A value held by nothing that is taken again as a new one (its holders let go of it
  // without destroying it): the ownership state of a value just made.
  void resetOwnership() { word_ = 1; }

 private:
  friend void Acquire(RCObj*);
  friend void Register(RCObj*);
  friend void Release(RCObj*);
  friend void AcquireSlow(RCObj*);
  friend void RegisterSlow(RCObj*);
  friend void ReleaseSlow(RCObj*);
  friend void CycleJoin(RefGroup*, RCObj*);
  friend class RefGroup;
  friend struct Reaper;

  // One word holds the whole ownership state so that a small object stays small:
  // bit 0 set: in no group; bits 1..31 registration tag, bits 32..63 reference count.
  // bit 0 clear: the address of the RefGroup the value belongs to.
  uint64_t word_ = 1;
};

// A set of values that refer to one another in a cycle. While open (its values still being
// decoded) the count holds the bitwise complement of the number of outside references.
class RefGroup {
 public:
  int32_t count() const { return count_; }
  bool open() const { return count_ < 0; }
  const std::vector<RCObj*>& members() const { return members_; }
  // Ends construction: the stored complement becomes the count itself.
  void close() { count_ = ~count_; }

 private:
  friend void AcquireSlow(RCObj*);
  friend void RegisterSlow(RCObj*);
  friend void ReleaseSlow(RCObj*);
  friend void CycleJoin(RefGroup*, RCObj*);
  friend struct Reaper;
  int32_t count_ = -1;
  std::vector<RCObj*> members_;  // newest last
  // Per member, taken when it joins: its whole object's address and how to free it.
  std::vector<std::pair<void*, RCObj::Deallocate>> memory_;
  RefGroup* nextPending_ = nullptr;
};

void AcquireSlow(RCObj* value);
void RegisterSlow(RCObj* value);
void ReleaseSlow(RCObj* value);

// The three below run several times per decoded item; the common case (a value in no group)
// is handled inline and everything else out of line.

// A holder (a container or a value record) starts holding the value.
inline void Acquire(RCObj* value) {
  if (value && (value->word_ & 1)) {
    value->word_ += uint64_t{1} << 32;
    return;
  }
  AcquireSlow(value);
}

// The value is added to a reading-side lookup.
inline void Register(RCObj* value) {
  // Tag 0x7FFFFFFF would carry into the count: the slow path wraps it instead.
  if (value && (value->word_ & 1) && (value->word_ & 0xFFFFFFFEu) != 0xFFFFFFFEu) {
    value->word_ += (uint64_t{1} << 32) + 2;
    return;
  }
  RegisterSlow(value);
}

// A holder lets go; the value (or its whole group) is destroyed with its last reference.
// Destruction runs iteratively, so long chains of values never deepen the call stack.
inline void Release(RCObj* value) {
  if (value && (value->word_ & 1) && static_cast<int32_t>(value->word_ >> 32) > 1) {
    value->word_ -= uint64_t{1} << 32;
    return;
  }
  ReleaseSlow(value);
}
// Adds a value that is in no group to a group (used by the cycle check).
void CycleJoin(RefGroup* group, RCObj* value);

}  // namespace NativeTavo
