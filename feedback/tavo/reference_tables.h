// The three reference tables of one encoding scope (strings, class descriptions, values), on
// the reading side (index to item) and the writing side (item to index).
#pragma once

#include <cstdint>

#include "feedback/tavo/chained_map.h"
#include "feedback/tavo/chunked_array.h"
#include "feedback/tavo/rc_obj.h"
#include "feedback/tavo/text.h"
#include "feedback/tavo/text_intern_set.h"

namespace NativeTavo {

class NativeClassInfo;

struct TextKeyTraits {
  static uint32_t Hash(const Text& t) { return StringHash(t.view()); }
  static uint32_t IndexHash(const Text& t) { return t.keyedHash(); }
  static bool Equal(const Text& a, const Text& b) { return a == b; }
};
struct AddressKeyTraits {
  static uint32_t Hash(const void* p) { return AddressHash(p); }
  static uint32_t IndexHash(const void* p) { return KeyedHash64(reinterpret_cast<uintptr_t>(p)); }
  static bool Equal(const void* a, const void* b) { return a == b; }
};

class IReferenceLookup {
 public:
  virtual void addString(const char* bytes, uint32_t length) = 0;
  virtual void addString(const char* text) = 0;
  // Takes over the description.
  virtual void addTraits(NativeClassInfo* traits) = 0;
  virtual void addObject(RCObj* value) = 0;
  // A new reference to the entry; null past the end.
  virtual Text getString(uint32_t index) const = 0;
  virtual NativeClassInfo* getTraits(uint32_t index) const = 0;
  virtual RCObj* getObject(uint32_t index) const = 0;
  // Puts a value read again at entry index, which held only its stream offset (lookups that
  // let values go, see ReferenceLookup::forgetObject).
  virtual void restoreObject(uint32_t index, RCObj* value) = 0;
  virtual void mark() = 0;
  virtual void resetToMark() = 0;
  virtual void clearObjects() = 0;
  virtual void clearStrings() = 0;
  virtual void clearTraits() = 0;
  virtual void clearAll() {
    clearStrings();
    clearObjects();
    clearTraits();
  }
  virtual uint32_t footprint() const = 0;
  virtual ~IReferenceLookup() = default;

  // Shares an already made text (no copy). Throws std::bad_alloc.
  virtual void addText(const Text& text) = 0;
  // Registers a string just read inline and returns the text to hand out for it. A lookup may
  // return an equal text it already holds, so that equal strings of a stream share one block.
  virtual Text addInlineText(Text text) {
    addText(text);
    return text;
  }
  // Heap bytes the tables hold (not counting shared texts).
  virtual size_t allocatedBytes() const { return 0; }

  // The string entries as Text blocks, for lookups that keep them in a plain table: a string
  // reference is the decoder's most frequent read, and this spares it a virtual call.
  const ChunkedArray<void*>* stringBlocks() const { return stringBlocks_; }
  // The Text block of string entry index through that table; null past the end (or for a null
  // entry). Only for lookups that have stringBlocks().
  void* stringBlock(uint32_t index) const {
    return index < stringBlocks_->size() ? (*stringBlocks_)[index] : nullptr;
  }
  // The same for class descriptions, which every object with a class by reference looks up.
  const ChunkedArray<NativeClassInfo*>* traitsEntries() const { return traitsEntries_; }

 protected:
  const ChunkedArray<void*>* stringBlocks_ = nullptr;
  const ChunkedArray<NativeClassInfo*>* traitsEntries_ = nullptr;
};

// Additions throw std::bad_alloc when a table cannot grow; the decoder turns that into the
// resource error instead of silently losing an index (which would shift every later index).
class ReferenceLookup : public IReferenceLookup {
 public:
  // Reads a value that the lookup let go of (see forgetObject) from its stream offset again
  // and puts it back with restoreObject; null when it cannot.
  class ObjectSource {
   public:
    virtual RCObj* reread(uint32_t index, uint64_t offset) = 0;

   protected:
    ~ObjectSource() = default;
  };

  ReferenceLookup() : ReferenceLookup(true) {}
  ReferenceLookup(const ReferenceLookup&) = delete;
  ReferenceLookup& operator=(const ReferenceLookup&) = delete;
  ~ReferenceLookup() override;

  void addString(const char* bytes, uint32_t length) override;
  void addString(const char* text) override;
  void addText(const Text& text) override;
  Text addInlineText(Text text) override;
  size_t allocatedBytes() const override;
  void addTraits(NativeClassInfo* traits) override;
  void addObject(RCObj* value) final {
    objects_.push_back(reinterpret_cast<uintptr_t>(value));
    // A stream's lookup registers the value; an array's private one holds an ordinary reference.
    if (registers_) Register(value); else Acquire(value);
  }
  Text getString(uint32_t index) const final;  // stringBlocks() must agree with it
  NativeClassInfo* getTraits(uint32_t index) const final;  // traitsEntries() must agree with it
  RCObj* getObject(uint32_t index) const override;
  void mark() override;
  void resetToMark() override;
  void clearObjects() override;
  void clearStrings() override;
  void clearTraits() override;
  uint32_t footprint() const override;

  // A value that only this lookup holds may be let go: entry index then keeps the stream offset
  // the value can be read from again, which getObject does when a later value refers to it.
  // The caller disposes of the value. Forgetting needs a source (a lookup without one keeps
  // every value), and offsets must fit in one bit less than an address.
  void setObjectSource(ObjectSource* source) { source_ = source; }
  bool canForget(uint64_t offset) const { return source_ && offset <= (~uintptr_t{0} >> 1); }
  void forgetObject(uint32_t index, uint64_t offset) {
    objects_[index] = (static_cast<uintptr_t>(offset) << 1) | 1;
  }
  // The lookup holds the value read again as it held the first.
  void restoreObject(uint32_t index, RCObj* value) override;
  // True while entry index holds value itself (neither forgotten nor removed).
  bool holdsObject(uint32_t index, const RCObj* value) const {
    return index < objects_.size() && objects_[index] == reinterpret_cast<uintptr_t>(value);
  }
  // Counts the times entries were removed (clearObjects, resetToMark): an index seen before
  // may name another value since.
  uint32_t objectRemovals() const { return removals_; }

  uint32_t stringCount() const { return strings_.size(); }
  uint32_t traitsCount() const { return traits_.size(); }
  uint32_t objectCount() const { return objects_.size(); }

 protected:
  explicit ReferenceLookup(bool registers) : registers_(registers) {
    stringBlocks_ = &strings_;
    traitsEntries_ = &traits_;
  }

 private:
  void truncateStrings(uint32_t n);
  void truncateTraits(uint32_t n);
  void truncateObjects(uint32_t n);
  ChunkedArray<void*> strings_;  // Text blocks, one reference each
  // Texts of a stream's lookup by content, so that a text that arrives inline again is stored
  // as the block already held: equal strings then compare by block and are hashed once.
  TextInternSet interned_;
  ChunkedArray<NativeClassInfo*> traits_;
  // Values by address, or (low bit set) the stream offset of a value let go of.
  ChunkedArray<uintptr_t> objects_;
  ObjectSource* source_ = nullptr;
  uint32_t removals_ = 0;
  uint32_t markStrings_ = 0, markTraits_ = 0, markObjects_ = 0;
  bool registers_;
};

// The lookup of an array's private storage: it holds values by an ordinary reference and leaves
// their registration tag alone.
class TavoArrayRefLookup final : public ReferenceLookup {
 public:
  TavoArrayRefLookup() : ReferenceLookup(false) {}
};

class IReferenceTable {
 public:
  virtual int32_t addString(const char* bytes, uint32_t length) = 0;
  virtual int32_t addString(const char* text) = 0;
  virtual int32_t addTraits(const NativeClassInfo* traits) = 0;
  virtual int32_t addObject(RCObj* value) = 0;
  virtual void skipStringIndex() = 0;
  virtual void skipTraitsIndex() = 0;
  virtual void skipObjectIndex() = 0;
  virtual int32_t findString(const char* text) = 0;
  virtual int32_t findTraits(const NativeClassInfo* traits) = 0;
  virtual int32_t findObject(RCObj* value) = 0;
  // findString for a shared text: a table may then keep the text without copying it.
  virtual int32_t findText(const Text& text) { return findString(text.c_str()); }
  // Heap bytes the table holds (not counting shared texts).
  virtual size_t allocatedBytes() const { return 0; }
  virtual void clearStrings() = 0;
  virtual void clearTraits() = 0;
  virtual void clearObjects() = 0;
  virtual void clearAll() {
    clearStrings();
    clearObjects();
    clearTraits();
  }
  virtual uint32_t footprint() const = 0;
  virtual ~IReferenceTable() = default;
};


class ReferenceTable : public IReferenceTable {
 public:
  ReferenceTable() = default;
  // Array values keep their own small tables; they start with few buckets (the bucket count
  // only shapes look-up cost and the footprint estimate).
  explicit ReferenceTable(uint32_t initialBuckets)
      : strings_(initialBuckets), traits_(initialBuckets), objects_(initialBuckets) {}
  ReferenceTable(const ReferenceTable&) = delete;
  ReferenceTable& operator=(const ReferenceTable&) = delete;
  ~ReferenceTable() override;

  int32_t addString(const char* bytes, uint32_t length) override;
  int32_t addString(const char* text) override;
  int32_t addTraits(const NativeClassInfo* traits) override;
  int32_t addObject(RCObj* value) override;
  void skipStringIndex() override { ++nextString_; }
  void skipTraitsIndex() override { ++nextTraits_; }
  void skipObjectIndex() override { ++nextObject_; }
  int32_t findString(const char* text) override;
  int32_t findTraits(const NativeClassInfo* traits) override;
  int32_t findObject(RCObj* value) override;
  int32_t findText(const Text& text) override;
  size_t allocatedBytes() const override;
  void clearStrings() override;
  void clearTraits() override;
  void clearObjects() override;
  uint32_t footprint() const override;
  // Index probes of the string map so far (tests check that look-ups stay cheap).
  uint64_t stringProbes() const { return strings_.probes(); }
  uint64_t objectProbes() const { return objects_.probes(); }

 protected:
  int32_t mapString(const Text& text);
  ChainedMap<Text, int32_t, TextKeyTraits> strings_;
  ChainedMap<const void*, int32_t, AddressKeyTraits> traits_;
  ChainedMap<const void*, int32_t, AddressKeyTraits> objects_;
  int32_t nextString_ = 0, nextTraits_ = 0, nextObject_ = 0;
};

// The writing side of an array's private storage. Whatever it is asked to find it adds, and
// everything it adds is mirrored into the array's lookup, so the array's encoder always writes
// strings and values as references that the array can read back.
class TavoArrayRefTable : public ReferenceTable {
 public:
  static constexpr uint32_t kInitialBuckets = 4;
  explicit TavoArrayRefTable(TavoArrayRefLookup* lookup) : ReferenceTable(kInitialBuckets), lookup_(lookup) {}
  ~TavoArrayRefTable() override;

  int32_t addString(const char* bytes, uint32_t length) override;
  int32_t addString(const char* text) override;
  int32_t addObject(RCObj* value) override;
  int32_t findString(const char* text) override;
  int32_t findText(const Text& text) override;
  int32_t findObject(RCObj* value) override;
  void clearObjects() override;

 private:
  int32_t addShared(const Text& text);
  TavoArrayRefLookup* lookup_;
};

}  // namespace NativeTavo
