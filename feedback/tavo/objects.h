// Values of the object kind, their class descriptions (traits) and the registry of native
// classes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "feedback/tavo/hash_table.h"
#include "feedback/tavo/rc_obj.h"
#include "feedback/tavo/text.h"

namespace NativeTavo {

// Instances of the decoder's own class come from arenas of their class, except under
// AddressSanitizer, where each is a heap block of its own so that a use after release is caught.
#if defined(__SANITIZE_ADDRESS__)
#define TAVO_INSTANCE_ARENA 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_INSTANCE_ARENA 0
#endif
#endif
#ifndef TAVO_INSTANCE_ARENA
#define TAVO_INSTANCE_ARENA 1
#endif

class GenericObject;
class GenericObjectClassInfo;
class NativeClassInfo;
class NativeObjectInput;
class NativeObjectOutput;
class NativeTavoContext;
class TavoValue;

class IDynamicPropertyIterator {
 public:
  // Name of the next dynamic member (borrowed), or null at the end; iteration then restarts.
  virtual const char* nextName() = 0;
  // Writes the value of the member whose name was returned last.
  virtual void writeCurrentValue(NativeObjectOutput& out) = 0;
  virtual ~IDynamicPropertyIterator() = default;
};

class NativeObject : public RCObj {
 public:
  ValueKind valueKind() const override { return ValueKind::kObject; }
  virtual NativeClassInfo* classInfo() const = 0;
  virtual void writeSealedValues(NativeObjectOutput& out) = 0;
  // Reads the next value of the input into the member; false when there is no such member.
  virtual bool readSealedMember(NativeObjectInput& in, const char* name) = 0;
  virtual bool readDynamicMember(NativeObjectInput& in, const char* name) = 0;
  virtual bool notReferenceable() const { return false; }
  // The record stored for the member (borrowed), or null.
  virtual const TavoValue* sealedMemberValue(const char* name) const = 0;
  // The object's dynamic members, or null when it has none to offer.
  virtual IDynamicPropertyIterator* dynamicProperties() { return nullptr; }
  // Same as readSealedMember(in, name) where name is member index of the class; classes that
  // can find the slot without comparing names override it.
  virtual bool readSealedMemberAt(NativeObjectInput& in, int32_t index, const char* name) {
    (void)index;
    return readSealedMember(in, name);
  }
};

class NativeClassInfo {
 public:
  NativeClassInfo() = default;
  NativeClassInfo(const NativeClassInfo&) = delete;
  NativeClassInfo& operator=(const NativeClassInfo&) = delete;
  virtual ~NativeClassInfo() = default;
  // A new instance with reference count 0, or null.
  virtual NativeObject* createInstance(NativeTavoContext* context) = 0;
  virtual const char* className() const = 0;
  virtual int32_t sealedMemberCount() const = 0;
  virtual const char* sealedMemberName(int32_t index) const = 0;
  virtual bool isDynamic() const { return false; }
  virtual bool ownedByClassList() const { return false; }
  virtual bool alwaysInline() const { return false; }
  // The description as the decoder's own generic class, or null for any other kind.
  virtual GenericObjectClassInfo* asGeneric() { return nullptr; }
};

// A description whose member names come from the stream.
class NativeDynamicClassInfo : public NativeClassInfo {
 public:
  NativeDynamicClassInfo(Text className, uint32_t memberCapacity, bool dynamic);
  const char* className() const override { return className_.c_str(); }
  int32_t sealedMemberCount() const override { return static_cast<int32_t>(names_.size()); }
  const char* sealedMemberName(int32_t index) const override;
  bool isDynamic() const override { return dynamic_; }
  // Ignored once the announced capacity is reached.
  virtual void addMemberName(Text name);
  // The shared texts of the class name and of member index (null text outside the members).
  const Text& classNameText() const { return className_; }
  Text sealedMemberText(int32_t index) const;

  uint32_t memberCapacity() const { return capacity_; }
  // Index of the first member whose name equals that of member index (repeated names in one
  // traits all resolve to their first slot). Linear for small classes, a table otherwise, so a
  // class with many members is not read in quadratic time.
  int32_t firstIndexOf(int32_t index);
  // Index probes spent finding repeated member names so far (tests check the work stays
  // linear in the member count).
  uint64_t nameProbes() const { return nameProbes_; }
  // True when no two members share a name, so member i is slot i.
  bool distinctMemberNames() {
    return firstIndex_.size() == names_.size() && !names_.empty() ? distinct_ : computeDistinct();
  }

 private:
  Text className_;
  uint32_t capacity_;
  // Names are stored as they arrive rather than reserved for the announced count, so a header
  // that announces millions of members costs nothing until their bytes are read.
  std::vector<Text> names_;
  bool computeDistinct();
  std::vector<int32_t> firstIndex_;
  uint64_t nameProbes_ = 0;
  bool distinct_ = false;  // valid while firstIndex_ matches names_
  bool dynamic_;
};

class GenericObjectClassInfo final : public NativeDynamicClassInfo {
 public:
  using NativeDynamicClassInfo::NativeDynamicClassInfo;
  GenericObjectClassInfo(const GenericObjectClassInfo&) = delete;
  GenericObjectClassInfo& operator=(const GenericObjectClassInfo&) = delete;
  ~GenericObjectClassInfo() override;
  NativeObject* createInstance(NativeTavoContext* context) override;
  GenericObjectClassInfo* asGeneric() override { return this; }

  // Instances come from the class's own arena: a report holds hundreds of thousands of items
  // of one class. They live until the stream's lookup goes, just before the class does, or
  // until the decoder lets one go, whose memory the next instance then takes.
  // Under AddressSanitizer every instance is a heap block of its own, so that a use after
  // release is still caught.
  void* allocateInstance(size_t bytes);
  // Takes back the memory of an instance whose destructor has run; the next instance gets it.
  void recycleInstance(void* memory);
  // Keeps an instance that was let go of, its destructor not run, for the next Create to take
  // whole (a report's items are let go of one by one, each just before the next is read).
  // Sanitizer builds destroy it instead, so that a use after it was let go of is caught.
  void keepSpare(GenericObject* object) {
#if TAVO_INSTANCE_ARENA
    if (!spare_ && !isDynamic()) {
      spare_ = object;
      return;
    }
#endif
    keepSpareSlow(object);
  }
  GenericObject* takeSpare() {
    GenericObject* spare = spare_;
    spare_ = nullptr;
    return spare;
  }

  // An output's reference table found an instance by its address: from now on no instance of
  // the class may be let go while the stream is decoded, or a later instance could take the
  // address of an earlier one and be written as a reference to it.
  void keepInstances() { keepInstances_ = true; }
  bool instancesKept() const { return keepInstances_; }

 private:
  struct Block {
    Block* next;
  };
  void keepSpareSlow(GenericObject* object);
  bool keepInstances_ = false;
  GenericObject* spare_ = nullptr;
  // Unused when instances are separate heap blocks (sanitizer builds).
  [[maybe_unused]] Block* free_ = nullptr;  // recycled instances, each of the class's size
  [[maybe_unused]] Block* blocks_ = nullptr;
  [[maybe_unused]] char* cursor_ = nullptr;
  [[maybe_unused]] size_t left_ = 0;
  [[maybe_unused]] size_t lastBlock_ = 0;
};

// The description used when the stream's class name is registered in the class list.
class NativeClassInfoWrapper final : public NativeDynamicClassInfo {
 public:
  NativeClassInfoWrapper(NativeClassInfo* registered, uint32_t memberCapacity, bool dynamic)
      : NativeDynamicClassInfo(Text(), memberCapacity, dynamic), registered_(registered) {}
  NativeObject* createInstance(NativeTavoContext* context) override;
  const char* className() const override;
  NativeClassInfo* registered() const { return registered_; }

 private:
  NativeClassInfo* registered_;
};

// Dynamic members of a generic object, in the order they were added.
class DynamicMembers final : public IDynamicPropertyIterator {
 public:
  DynamicMembers() = default;
  ~DynamicMembers() override;
  const char* nextName() override;
  void writeCurrentValue(NativeObjectOutput& out) override;
  // Appends a member (names are not checked for repeats) and returns its value record.
  TavoValue& append(Text name);
  uint32_t count() const { return static_cast<uint32_t>(names_.size()); }
  const char* name(uint32_t i) const { return names_[i].c_str(); }
  const Text& nameText(uint32_t i) const { return names_[i]; }
  const TavoValue& value(uint32_t i) const;
  void dropReferences();

 private:
  std::vector<Text> names_;
  std::vector<TavoValue> values_;
  int32_t position_ = -1;
};

// The object the decoder builds for every class that is not registered. Its sealed value slots
// live in the same allocation, right after the object: a usage item is one allocation of
// 48 bytes on a 64-bit build.
class GenericObject final : public NativeObject {
 public:
  static GenericObject* Create(GenericObjectClassInfo* info);
  // Destroys an object that nothing holds any more and gives its memory back to its class.
  static void Recycle(GenericObject* object);
  ~GenericObject() override;
  static void operator delete(void* p);
  Deallocate deallocator() const override { return &FreeMemory; }

  NativeClassInfo* classInfo() const override { return info_; }
  void writeSealedValues(NativeObjectOutput& out) override;
  bool readSealedMember(NativeObjectInput& in, const char* name) override;
  bool readSealedMemberAt(NativeObjectInput& in, int32_t index, const char* name) override;
  bool readDynamicMember(NativeObjectInput& in, const char* name) override;
  // Same, keeping the name's shared text instead of copying it.
  bool readDynamicMember(NativeObjectInput& in, Text name);
  const TavoValue* sealedMemberValue(const char* name) const override;
  IDynamicPropertyIterator* dynamicProperties() override;
  // Reads the first count sealed values straight into slots 0..count-1, stopping at the first
  // error. Same result as reading them member by member when the class's member names are all
  // different; a usage item takes this path, without a name look-up per member. True when
  // every value was a string reference or a small integer (see readMemberValue).
  bool readSealedInOrder(NativeObjectInput& in, int32_t count);
  GenericObjectClassInfo* genericInfo() const { return info_; }

  uint32_t slotCount() const { return info_->memberCapacity(); }
  // The slot's record, or null while it was never read.
  const TavoValue* slot(uint32_t i) const;
  TavoValue* mutableSlot(uint32_t i);  // for writers that fill an object by hand
  // Appends a dynamic member (dynamic classes only; null otherwise).
  TavoValue* addDynamicMember(const char* name);
  DynamicMembers* dynamicMembers() const;
  static size_t AllocationSize(const GenericObjectClassInfo* info);
  // Makes an instance that was let go of (see GenericObjectClassInfo::keepSpare) a new one:
  // held by nothing, every slot empty.
  void reuse();

 protected:
  void dropReferences() override;

 private:
  explicit GenericObject(GenericObjectClassInfo* info) : info_(info) {}
  static void* operator new(size_t size, size_t total) { (void)size; return ::operator new(total); }
  static void operator delete(void* p, size_t) { ::operator delete(p); }
  static void FreeMemory(void* p);
  TavoValue* slots() const;
  DynamicMembers** dynamicSlot() const;
  int32_t indexOf(const char* name) const;
  bool readInto(NativeObjectInput& in, int32_t index);

  GenericObjectClassInfo* info_;
};

// What the decoder charges to its budget for an object with count sealed members.
// (A template only so that the value record's size is taken where it is known.)
template <class Value = TavoValue>
inline uint64_t ObjectCharge(int32_t count) {
  return sizeof(GenericObject) + sizeof(Value) * static_cast<uint64_t>(count < 0 ? 0 : count) + 8;
}

class ClassList {
 public:
  ClassList() = default;
  ClassList(const ClassList&) = delete;
  ClassList& operator=(const ClassList&) = delete;
  virtual ~ClassList() = default;
  virtual bool registerClass(NativeClassInfo* info) = 0;
  virtual NativeClassInfo* find(const char* className) = 0;
};

class ClassListImpl final : public ClassList {
 public:
  ClassListImpl(uint32_t buckets = 15, uint8_t flags = VarHashTable::kCaseSensitive);
  ~ClassListImpl() override;
  bool registerClass(NativeClassInfo* info) override;
  NativeClassInfo* find(const char* className) override;

 private:
  VarHashTable table_;
};

}  // namespace NativeTavo
