/*
 * Implements value records, boxes in vectors of values, lazily built array storage, and dictionary
 * key handling. A record holds a string as a raw text block and an object as a counted reference,
 * so copying and clearing adjust counts by kind. An array allocates nothing until scope() first
 * runs, and its read-back functions decode its buffers through its own context. Dictionary keys
 * have two hashes: Hash works on their text form and takes no key, while IndexHash is keyed. Equal
 * decides matches, and undefined equals null.
 */
#include "feedback/tavo/values.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "feedback/tavo/objects.h"
#include "feedback/tavo/transcode.h"

namespace NativeTavo {

// ---- TavoValue ------------------------------------------------------------------------------

TavoValue TavoValue::Boolean(bool b) {
  TavoValue v;
  v.kind_ = b ? kMarkerTrue : kMarkerFalse;
  // boolean() reads this payload byte, not the kind, so both must be set.
  v.payload_[0] = b ? 1 : 0;
  return v;
}

TavoValue TavoValue::Integer(int32_t i) {
  TavoValue v;
  v.kind_ = kMarkerInteger;
  v.store(i);
  return v;
}

TavoValue TavoValue::Double(double d) {
  TavoValue v;
  v.kind_ = kMarkerDouble;
  v.store(d);
  return v;
}

TavoValue TavoValue::String(const Text& text) {
  if (text.null()) return Null();
  TavoValue v;
  v.adoptText(text);
  return v;
}

TavoValue TavoValue::String(const char* text) {
  if (!text) return Null();
  return String(Text::Make(text, std::strlen(text)));
}

TavoValue TavoValue::Object(int32_t kind, RCObj* value) {
  TavoValue v;
  v.adoptObject(kind, value);
  return v;
}

void TavoValue::copyFrom(const TavoValue& o) {
  // The payload is copied raw first. The count is raised afterwards because the source record
  // keeps its own reference.
  std::memcpy(payload_, o.payload_, sizeof payload_);
  kind_ = o.kind_;
  if (kind_ == kMarkerString) {
    // Share adds one count, and release hands the handle back without dropping it, so the net
    // effect is one extra reference.
    Text::Share(load<void*>()).release();  // one more reference for this record
  } else if (holdsObject()) {
    Acquire(static_cast<RCObj*>(load<void*>()));
  }
}

// ---- vectors of values ----------------------------------------------------------------------

template <>
void TavoTypedArray<TavoArray*>::setBox(uint32_t index, TavoArray* box) {
  // The vector takes the box in both paths: a box past the stored elements is deleted instead of
  // installed.
  if (index >= stored_) {
    delete box;
    return;
  }
  // Acquiring before releasing the old box means installing the same box again cannot free it in
  // between.
  Acquire(box);
  if (TavoArray* old = elements_[index]) Release(old);
  elements_[index] = box;
}

template <>
void TavoTypedArray<TavoArray*>::dropReferences() {
  for (uint32_t i = 0; i < stored_; ++i) {
    if (TavoArray* box = elements_[i]) {
      // The slot is cleared before Release, so the vector never points at a freed box.
      elements_[i] = nullptr;
      Release(box);
    }
  }
}

// ---- TavoArray ------------------------------------------------------------------------------

// Everything an array needs once it holds a value: its buffers and its own tables. Members are
// destroyed table first, then lookup, then buffers.
struct TavoArray::Scope {
  // The buffers are built before the context (member order), so each buffer gets the context
  // afterwards.
  Scope(ClassList* classes, ITavoDictionaryFactory* factory)
      : dense(nullptr), associative(nullptr), table(&lookup), context(&table, &lookup, classes, factory) {
    dense.setContext(&context);
    associative.setContext(&context);
  }
  TavoBuffer dense;
  TavoBuffer associative;
  TavoArrayRefLookup lookup;
  TavoArrayRefTable table;
  NativeTavoContext context;
};

TavoArray::TavoArray(NativeTavoContext* parent, bool isArray)
    : classList_(parent ? parent->classList : nullptr),
      factory_(parent ? parent->dictionaryFactory : nullptr),
      isArray_(isArray) {}

TavoArray::~TavoArray() { TavoArray::dropReferences(); }

void TavoArray::dropReferences() {
  currentKey_.reset();
  scope_.reset();
}

TavoArray::Scope& TavoArray::scope() {
  // Built on first use, so empty arrays and boxes never allocate a scope. This may throw
  // std::bad_alloc.
  if (!scope_) {
    scope_ = std::make_unique<Scope>(classList_, factory_);
  }
  return *scope_;
}

TavoBuffer& TavoArray::dense() { return scope().dense; }
TavoBuffer& TavoArray::associative() { return scope().associative; }
NativeTavoContext* TavoArray::context() { return &scope().context; }
// The const accessors never create the scope; they return null when it does not exist.
const TavoBuffer* TavoArray::denseBuffer() const { return scope_ ? &scope_->dense : nullptr; }
const TavoBuffer* TavoArray::associativeBuffer() const { return scope_ ? &scope_->associative : nullptr; }

size_t TavoArray::allocatedBytes() const {
  size_t bytes = sizeof(TavoArray);
  if (scope_) {
    bytes += sizeof(Scope) + scope_->dense.capacity() + scope_->associative.capacity() +
             scope_->lookup.allocatedBytes() + scope_->table.allocatedBytes();
  }
  return bytes;
}

uint64_t TavoArray::tableProbes() const {
  return scope_ ? scope_->table.stringProbes() + scope_->table.objectProbes() : 0;
}

int32_t TavoArray::denseCount() const { return scope_ ? scope_->dense.valuesWritten() : 0; }

std::vector<TavoValue> TavoArray::readBack(const TavoBuffer* buffer, int32_t count) const {
  std::vector<TavoValue> values;
  if (!buffer || !scope_) return values;
  // A new reader over the stored bytes resolves references against this array's own tables. It
  // stops at the first failed read, so it may return fewer than count values.
  TavoBuffer in(buffer->data(), buffer->length(), &scope_->context);
  for (int32_t i = 0; i < count; ++i) {
    TavoValue v;
    if (!in.readValue(v)) break;
    values.push_back(std::move(v));
  }
  return values;
}

std::vector<TavoValue> TavoArray::denseValues() const { return readBack(denseBuffer(), denseCount()); }

TavoValue TavoArray::boxedValue() const {
  auto values = readBack(denseBuffer(), 1);
  // An empty box gives an empty record.
  return values.empty() ? TavoValue() : std::move(values.front());
}

std::vector<std::pair<Text, TavoValue>> TavoArray::associativeValues() const {
  std::vector<std::pair<Text, TavoValue>> entries;
  if (!scope_) return entries;
  TavoBuffer in(scope_->associative.data(), scope_->associative.length(), &scope_->context);
  // The buffer holds key strings and values in turn. Reading stops at the end, at an error, or at
  // a pair that does not read whole.
  while (in.available() && !in.error()) {
    Text key;
    TavoValue v;
    if (!in.readString(key) || !in.readValue(v)) break;
    entries.emplace_back(std::move(key), std::move(v));
  }
  return entries;
}

// ---- dictionaries ---------------------------------------------------------------------------

uint32_t DictionaryKeyTraits::Hash(const TavoValue& key) {
  char text[128];
  switch (key.kind()) {
    case kMarkerUndefined:
    case kMarkerNull:
    // Scalars hash as their text forms: undefined, null and false all hash as "0".
    case kMarkerFalse: return StringHash("0");
    case kMarkerTrue: return StringHash("1");
    case kMarkerInteger:
      std::snprintf(text, sizeof text, "%d", key.integer());
      return StringHash(text);
    case kMarkerDouble: {
      double d = key.number();
      // Assigning +0.0 means "%f" prints "0.000000" rather than "-0.000000".
      if (d == 0.0) d = 0.0;  // -0.0 equals 0.0, so it must hash alike
      int n = std::snprintf(text, sizeof text, "%f", d);
      if (n < 0) return 0;
      // snprintf returns the length it would have written. A value like 1e300 prints more than 127
      // characters, so the length is clamped to the truncated text.
      return StringHash(std::string_view(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)));
    }
    case kMarkerString: return StringHash(key.text());
    case TavoValue::kEmpty: return 0;
    // Objects hash by address.
    default: return AddressHash(key.object());
  }
}

uint32_t DictionaryKeyTraits::IndexHash(const TavoValue& key) {
  // Kinds that equal each other hash alike; the tag keeps the kinds' ranges apart.
  switch (key.kind()) {
    case kMarkerUndefined:
    // Tags at bit 60 and above keep the kinds apart. An integer is cast to 32 bits first, so -1
    // becomes 0xFFFFFFFF under tag 5.
    case kMarkerNull: return KeyedHash64(uint64_t{1} << 60);
    case kMarkerFalse: return KeyedHash64(uint64_t{2} << 60);
    case kMarkerTrue: return KeyedHash64(uint64_t{3} << 60);
    case TavoValue::kEmpty: return KeyedHash64(uint64_t{4} << 60);
    case kMarkerInteger: return KeyedHash64((uint64_t{5} << 60) | static_cast<uint32_t>(key.integer()));
    case kMarkerDouble: {
      double d = key.number();
      if (d == 0.0) d = 0.0;  // -0.0 equals 0.0
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return KeyedHash64(bits) ^ 0x9E3779B9u;
    }
    // This uses the block's cached keyed hash, which is computed once per block.
    case kMarkerString: return Text::KeyedHashOf(key.textBlock());
    default: return KeyedHash64(reinterpret_cast<uintptr_t>(key.object()));
  }
}

bool DictionaryKeyTraits::Unmatchable(const TavoValue& key) {
  return key.kind() == kMarkerDouble && std::isnan(key.number());
}

bool DictionaryKeyTraits::Equal(const TavoValue& a, const TavoValue& b) {
  auto nullish = [](int32_t k) { return k == kMarkerUndefined || k == kMarkerNull; };
  // Undefined and null are equal, which matches the hash they share.
  if (nullish(a.kind()) && nullish(b.kind())) return true;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case kMarkerFalse:
    case kMarkerTrue:
    case TavoValue::kEmpty: return true;
    case kMarkerInteger: return a.integer() == b.integer();
    case kMarkerDouble: return a.number() == b.number();
    case kMarkerString: {
      void* x = a.textBlock();
      void* y = b.textBlock();
      // Texts end at their first zero byte, so once the sizes match, strcmp compares every byte.
      return x == y || (Text::SizeOf(x) == Text::SizeOf(y) && std::strcmp(a.text(), b.text()) == 0);
    }
    default: return a.object() == b.object();
  }
}

bool TavoDictionaryImpl::readEntries(NativeObjectInput& in) {
  // Charged as the map really grows: an empty dictionary costs only itself.
  size_t charged = entries_.allocatedBytes();
  auto chargeGrowth = [&] {
    size_t now = entries_.allocatedBytes();
    bool ok = now <= charged || in.charge(now - charged);
    charged = now;
    return ok;
  };
  for (uint32_t i = 0; i < announced_; ++i) {
    // A pending marker counts as remaining data.
    if (!in.hasPendingMarker() && in.available() == 0) {
      in.fail(kErrorEndOfData);
      break;
    }
    TavoValue key;
    if (!in.readValue(key)) break;
    // A key with no value after it is still stored, with an empty value record, before reading
    // stops. get later reports that value as null.
    if (!in.hasPendingMarker() && in.available() == 0) {
      in.fail(kErrorEndOfData);
      entries_.remove(key);
      entries_.insert(std::move(key), TavoValue());  // stored without a value record
      chargeGrowth();
      break;
    }
    TavoValue value;
    if (!in.readValue(value)) break;
    // Removing before inserting means a repeated key ends up holding the later value.
    entries_.remove(key);
    entries_.insert(std::move(key), std::move(value));
    if (!chargeGrowth()) break;
  }
  return in.error() == kErrorNone;
}

void TavoDictionaryImpl::writeEntries(NativeObjectOutput& out) {
  entries_.forEach([&](const TavoValue& key, const TavoValue& value) {
    // Each entry is written as key then value, the order readEntries reads.
    out.writeValue(key);
    out.writeValue(value);
  });
}

void TavoDictionaryImpl::set(const TavoValue& key, const TavoValue& value) {
  entries_.remove(key);
  entries_.insert(key, value);
}

void TavoDictionaryImpl::remove(const TavoValue& key) { entries_.remove(key); }

bool TavoDictionaryImpl::contains(const TavoValue& key) const { return entries_.find(key) != nullptr; }

bool TavoDictionaryImpl::get(const TavoValue& key, const TavoValue** value) const {
  auto* n = entries_.find(key);
  if (!n) return false;
  // An entry without a value record still returns true but stores null. Passing a null value
  // pointer just tests whether the key is present.
  if (value) *value = n->value.empty() ? nullptr : &n->value;
  return true;
}

}  // namespace NativeTavo
