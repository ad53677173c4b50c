// The decoded value record and the value types other than objects and byte arrays.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "feedback/tavo/chained_map.h"
#include "feedback/tavo/io.h"
#include "feedback/tavo/rc_obj.h"
#include "feedback/tavo/reference_tables.h"
#include "feedback/tavo/text.h"

namespace NativeTavo {

// One decoded value. Kind is the marker of the value held (255 when empty); strings hold a
// shared text, kinds 7 and above hold one reference on a shared value. Twelve bytes with
// four-byte alignment, so two of them fit a usage item's object snugly.
class TavoValue {
 public:
  static constexpr int32_t kEmpty = 255;

  TavoValue() = default;
  TavoValue(const TavoValue& o) { copyFrom(o); }
  TavoValue(TavoValue&& o) noexcept {
    std::memcpy(payload_, o.payload_, sizeof payload_);
    kind_ = o.kind_;
    o.kind_ = kEmpty;
  }
  TavoValue& operator=(const TavoValue& o) {
    if (this != &o) {
      TavoValue copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  TavoValue& operator=(TavoValue&& o) noexcept {
    if (this != &o) {
      clear();
      std::memcpy(payload_, o.payload_, sizeof payload_);
      kind_ = o.kind_;
      o.kind_ = kEmpty;
    }
    return *this;
  }
  ~TavoValue() { clear(); }

  static TavoValue Undefined() { return Scalar(kMarkerUndefined); }
  static TavoValue Null() { return Scalar(kMarkerNull); }
  static TavoValue Boolean(bool b);
  static TavoValue Integer(int32_t i);
  static TavoValue Double(double d);
  static TavoValue String(const Text& text);  // a null text gives null
  static TavoValue String(const char* text);
  // A shared value of kind 7 or above; the record takes its own reference.
  static TavoValue Object(int32_t kind, RCObj* value);

  int32_t kind() const { return kind_; }
  bool empty() const { return kind_ == kEmpty; }
  bool isString() const { return kind_ == kMarkerString; }
  bool boolean() const { return kind_ == kMarkerTrue || kind_ == kMarkerFalse ? payload_[0] != 0 : false; }
  int32_t integer() const { return kind_ == kMarkerInteger ? load<int32_t>() : 0; }
  double number() const { return kind_ == kMarkerDouble ? load<double>() : 0.0; }
  // The text of a string record, null otherwise.
  const char* text() const { return kind_ == kMarkerString ? Text::CStr(load<void*>()) : nullptr; }
  // The shared block of a string record (see Text::Share), null otherwise.
  void* textBlock() const { return kind_ == kMarkerString ? load<void*>() : nullptr; }
  Text sharedText() const { return kind_ == kMarkerString ? Text::Share(load<void*>()) : Text(); }
  // The shared value of a record of kind 7 or above, null otherwise.
  RCObj* object() const { return holdsObject() ? static_cast<RCObj*>(load<void*>()) : nullptr; }
  // The held value as T, or null when it is not one. Kind checks stand in for dynamic_cast
  // on the library's own value types (the decoder reads millions of items per second).
  template <class T>
  T* as() const;

  bool read(NativeObjectInput& in) { return in.readValue(*this); }
  void write(NativeObjectOutput& out) const { out.writeValue(*this); }
  void clear() {
    if (kind_ == kMarkerString) {
      Text::Adopt(load<void*>());  // lets go of this record's reference
      kind_ = kEmpty;
    } else if (holdsObject()) {
      Release(static_cast<RCObj*>(load<void*>()));  // the common case (still held elsewhere) inline
      kind_ = kEmpty;
    } else {
      kind_ = kEmpty;  // scalars hold nothing
    }
    std::memset(payload_, 0, sizeof payload_);  // a moved-from record keeps stale bytes
  }

  // Used by the readers: stores a result without taking a reference.
  void setKind(int32_t kind) { kind_ = kind; }
  // Used by the readers on a record that holds nothing (empty, or only a kind set).
  void fillText(Text text) {
    kind_ = kMarkerString;
    store<void*>(text.release());
  }
  void fillObject(int32_t kind, RCObj* value) {  // acquires value
    kind_ = kind;
    store<void*>(value);
    Acquire(value);
  }
  void fillInteger(int32_t i) {
    kind_ = kMarkerInteger;
    store<int32_t>(i);
  }
  void adoptText(Text text) {
    clear();
    fillText(std::move(text));
  }
  void adoptObject(int32_t kind, RCObj* value) {  // acquires value
    clear();
    fillObject(kind, value);
  }

 private:
  static TavoValue Scalar(int32_t kind) {
    TavoValue v;
    v.kind_ = kind;
    return v;
  }
  bool holdsObject() const { return kind_ >= kMarkerXmlLegacy && kind_ <= kLastMarker && kind_ != kEmpty; }
  void copyFrom(const TavoValue& o);
  template <class T>
  T load() const {
    T v;
    std::memcpy(&v, payload_, sizeof v);
    return v;
  }
  template <class T>
  void store(T v) {
    std::memcpy(payload_, &v, sizeof v);
  }

  unsigned char payload_[8] = {};
  int32_t kind_ = kEmpty;
};

class TavoDate final : public RCObj {
 public:
  explicit TavoDate(double milliseconds) : time(milliseconds) {}
  ValueKind valueKind() const override { return ValueKind::kDate; }
  double time;
};

class TavoXML final : public RCObj {
 public:
  TavoXML(Text text, bool legacy) : text_(std::move(text)), legacy_(legacy) {}
  ValueKind valueKind() const override { return ValueKind::kXml; }
  const char* text() const { return text_.c_str() ? text_.c_str() : ""; }
  uint32_t length() const { return text_.size(); }
  bool legacy() const { return legacy_; }

 private:
  Text text_;
  bool legacy_;
};

template <class T> struct VectorKindOf;
template <> struct VectorKindOf<int32_t> { static constexpr ValueKind kKind = ValueKind::kIntVector; static constexpr uint8_t kMarker = kMarkerIntVector; };
template <> struct VectorKindOf<uint32_t> { static constexpr ValueKind kKind = ValueKind::kUintVector; static constexpr uint8_t kMarker = kMarkerUintVector; };
template <> struct VectorKindOf<double> { static constexpr ValueKind kKind = ValueKind::kDoubleVector; static constexpr uint8_t kMarker = kMarkerDoubleVector; };
template <> struct VectorKindOf<TavoArray*> { static constexpr ValueKind kKind = ValueKind::kValueVector; static constexpr uint8_t kMarker = kMarkerValueVector; };

template <class T>
class TavoTypedArray final : public RCObj {
 public:
  using Element = T;
  // Elements are zero (or null boxes) until set. Throws std::bad_alloc.
  TavoTypedArray(uint32_t length, bool fixed) : TavoTypedArray(length, fixed, length) {}
  // Storage only for the first `stored` elements: a vector announced longer than its stream
  // can back gets no storage for elements that can never arrive (they read as zero or null).
  TavoTypedArray(uint32_t length, bool fixed, uint32_t stored)
      : length_(length), stored_(stored < length ? stored : length),
        elements_(stored_ ? std::make_unique<T[]>(stored_) : nullptr), fixed_(fixed) {}
  ~TavoTypedArray() override { TavoTypedArray::dropReferences(); }

  ValueKind valueKind() const override { return VectorKindOf<T>::kKind; }
  uint32_t length() const { return length_; }
  bool fixed() const { return fixed_; }
  uint32_t highestIndexAccessed() const { return highest_; }
  // Out-of-range indexes yield a spare slot that belongs to no vector.
  T& at(uint32_t index) {
    if (index < length_) {
      if (index > highest_) highest_ = index;
      if (index < stored_) return elements_[index];
    }
    static thread_local T spare{};
    spare = T{};
    return spare;
  }
  T get(uint32_t index) const { return index < stored_ ? elements_[index] : T{}; }
  uint32_t storedLength() const { return stored_; }
  const char* typeName() const { return typeName_.c_str(); }
  void setTypeName(Text name) { typeName_ = std::move(name); }
  // Vector of values only: installs the box of element index and takes a reference on it.
  void setBox(uint32_t index, TavoArray* box);

 protected:
  void dropReferences() override;

 private:
  uint32_t highest_ = 0;
  uint32_t length_;
  uint32_t stored_;
  std::unique_ptr<T[]> elements_;
  Text typeName_;
  bool fixed_;
};

// An array keeps its contents encoded: its elements are re-encoded into private buffers
// through its own reference tables, so strings and values inside it are stored as references
// into those tables. A box (is-array clear) holds exactly one value: an element of a vector of
// values.
class TavoArray final : public RCObj {
 public:
  TavoArray(NativeTavoContext* parent, bool isArray);
  ~TavoArray() override;
  ValueKind valueKind() const override { return ValueKind::kArray; }

  bool isArray() const { return isArray_; }
  // Values written at depth 0 into the dense storage.
  int32_t denseCount() const;
  // Decoded copies of the contents (read back through the array's own tables).
  std::vector<TavoValue> denseValues() const;
  std::vector<std::pair<Text, TavoValue>> associativeValues() const;
  // The single value of a box.
  TavoValue boxedValue() const;

  // Storage and context; created on first use so that empty arrays and boxes stay small.
  TavoBuffer& dense();
  TavoBuffer& associative();
  NativeTavoContext* context();
  const TavoBuffer* denseBuffer() const;
  const TavoBuffer* associativeBuffer() const;
  Text& currentKey() { return currentKey_; }
  // Heap bytes the array holds: itself, its buffers and its tables (not shared texts or the
  // values it refers to).
  size_t allocatedBytes() const;
  // Index probes of the array's own string and value tables so far.
  uint64_t tableProbes() const;

 protected:
  void dropReferences() override;

 private:
  struct Scope;
  Scope& scope();
  std::vector<TavoValue> readBack(const TavoBuffer* buffer, int32_t count) const;

  // Taken from the creating input's context, which may be gone by the time the scope is made.
  ClassList* classList_;
  ITavoDictionaryFactory* factory_;
  std::unique_ptr<Scope> scope_;
  Text currentKey_;
  bool isArray_;
};

class TavoDictionary : public RCObj {
 public:
  ValueKind valueKind() const override { return ValueKind::kDictionary; }
  virtual uint32_t size() const = 0;
  virtual bool weakKeys() const = 0;
  virtual bool readEntries(NativeObjectInput& in) = 0;
  virtual void writeEntries(NativeObjectOutput& out) = 0;
  virtual void set(const TavoValue& key, const TavoValue& value) = 0;
  virtual void remove(const TavoValue& key) = 0;
  virtual bool contains(const TavoValue& key) const = 0;
  // On success stores the entry's value record (borrowed; null for an entry without one).
  virtual bool get(const TavoValue& key, const TavoValue** value) const = 0;
};

// Dictionary keys are hashed and compared by value.
struct DictionaryKeyTraits {
  static uint32_t Hash(const TavoValue& key);
  static uint32_t IndexHash(const TavoValue& key);
  static bool Equal(const TavoValue& a, const TavoValue& b);
  // NaN equals no key, not even itself.
  static bool Unmatchable(const TavoValue& key);
};

class TavoDictionaryImpl final : public TavoDictionary {
 public:
  TavoDictionaryImpl(uint32_t announcedCount, bool weakKeys) : announced_(announcedCount), weak_(weakKeys) {}
  ~TavoDictionaryImpl() override { TavoDictionaryImpl::dropReferences(); }
  uint32_t size() const override { return entries_.size(); }
  bool weakKeys() const override { return weak_; }
  uint32_t announcedCount() const { return announced_; }
  bool readEntries(NativeObjectInput& in) override;
  void writeEntries(NativeObjectOutput& out) override;
  void set(const TavoValue& key, const TavoValue& value) override;
  void remove(const TavoValue& key) override;
  bool contains(const TavoValue& key) const override;
  bool get(const TavoValue& key, const TavoValue** value) const override;
  template <class Fn>
  void forEach(Fn&& fn) const { entries_.forEach(fn); }
  // Heap bytes of the entries (records and map, not the values they hold).
  size_t allocatedBytes() const { return entries_.allocatedBytes(); }
  // Index probes of the entry map so far (tests check that look-ups stay cheap).
  uint64_t probes() const { return entries_.probes(); }

 protected:
  void dropReferences() override { entries_.clear(); }

 private:
  uint32_t announced_;
  bool weak_;
  ChainedMap<TavoValue, TavoValue, DictionaryKeyTraits> entries_;
};

template <class T>
T* TavoValue::as() const {
  RCObj* o = object();
  if (!o) return nullptr;
  if constexpr (std::is_same_v<T, NativeObject>) {
    return o->valueKind() == ValueKind::kObject ? static_cast<T*>(o) : nullptr;
  } else if constexpr (std::is_same_v<T, TavoDate>) {
    return o->valueKind() == ValueKind::kDate ? static_cast<T*>(o) : nullptr;
  } else if constexpr (std::is_same_v<T, TavoXML>) {
    return o->valueKind() == ValueKind::kXml ? static_cast<T*>(o) : nullptr;
  } else if constexpr (std::is_same_v<T, TavoArray>) {
    return o->valueKind() == ValueKind::kArray ? static_cast<T*>(o) : nullptr;
  } else if constexpr (std::is_same_v<T, TavoBuffer>) {
    return o->valueKind() == ValueKind::kByteArray ? static_cast<T*>(o) : nullptr;
  } else if constexpr (std::is_same_v<T, TavoDictionary>) {
    return o->valueKind() == ValueKind::kDictionary ? static_cast<T*>(o) : nullptr;
  } else if constexpr (std::is_same_v<T, TavoIntVector> || std::is_same_v<T, TavoUintVector> ||
                       std::is_same_v<T, TavoDoubleVector> || std::is_same_v<T, TavoValueVector>) {
    return o->valueKind() == VectorKindOf<typename T::Element>::kKind ? static_cast<T*>(o) : nullptr;
  } else {
    return dynamic_cast<T*>(o);
  }
}

template <class T>
void TavoTypedArray<T>::setBox(uint32_t, TavoArray*) {}

template <class T>
void TavoTypedArray<T>::dropReferences() {}

template <>
void TavoTypedArray<TavoArray*>::setBox(uint32_t index, TavoArray* box);
template <>
void TavoTypedArray<TavoArray*>::dropReferences();

// Inline: it runs for every member of every usage item.
inline bool NativeObjectInput::readMemberValue(TavoValue& out, bool& plain) {
  out.clear();
  if (!error_ && !pending_ && windowSize_ >= 2) {
    const uint8_t* w = window_;
    // A U29 of one or two bytes that the window holds whole.
    uint32_t u = w[1];
    uint32_t used = 2;
    if (u & 0x80) {
      if (windowSize_ < 3 || (w[2] & 0x80)) {
        plain = false;
        return readValue(out);
      }
      u = ((u & 0x7F) << 7) | w[2];
      used = 3;
    }
    if (w[0] == kMarkerString && !(u & 1)) {
      const IReferenceLookup* table = lookup();
      if (void* block = table && table->stringBlocks() ? table->stringBlock(u >> 1) : nullptr) {
        window_ += used;
        windowSize_ -= used;
        out.fillText(Text::Share(block));
        return true;
      }
    } else if (w[0] == kMarkerInteger) {
      window_ += used;
      windowSize_ -= used;
      out.fillInteger(static_cast<int32_t>(u));  // below 2^14: never negative
      return true;
    }
  }
  plain = false;
  return readValue(out);
}

}  // namespace NativeTavo
