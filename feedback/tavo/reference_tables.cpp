/*
 * Implements the reading side (index to item) and the writing side (item to index) of the string,
 * class-description and value reference tables. ReferenceLookup keeps three chunked arrays whose
 * positions are the indexes. Strings are held as Text blocks with one reference each. Values are
 * held by address or, once forgotten, as a tagged stream offset that getObject reads again through
 * the ObjectSource. mark and resetToMark roll all three arrays back to saved sizes, releasing what
 * lies past them. ReferenceTable hands each new item the next counter value per kind.
 * TavoArrayRefTable adds whatever it is asked to find and mirrors each addition into its array's
 * lookup, so both sides number entries alike.
 */
#include "feedback/tavo/reference_tables.h"

#include <cstring>

#include "feedback/tavo/objects.h"

namespace NativeTavo {

// ---- ReferenceLookup -------------------------------------------------------------------------

ReferenceLookup::~ReferenceLookup() {
  // Values go before the class descriptions: objects still use their description while they
  // are destroyed.
  clearStrings();
  // clearObjects also counts a removal in removals_ when the table held any values.
  clearObjects();
  clearTraits();
}

void ReferenceLookup::addString(const char* bytes, uint32_t length) {
  // A null string still takes an index, as a null entry, so that every later index keeps its
  // position.
  if (!bytes) {
    strings_.push_back(nullptr);
    return;
  }
  addText(Text::Make(bytes, length));
}

void ReferenceLookup::addString(const char* text) {
  // A null text goes on with length 0 and reaches the null branch of the overload above.
  addString(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void ReferenceLookup::addText(const Text& text) {
  // The copy takes a new reference, and release hands that reference to the table; the caller's
  // text keeps its own. A text without bytes is stored as a null entry.
  Text copy = text;
  strings_.push_back(copy.c_str() ? copy.release() : nullptr);
}

Text ReferenceLookup::addInlineText(Text text) {
  // Only a stream's own lookup sees inline strings from outside; an array's lookup receives
  // the blocks its table already shares.
  if (registers_ && !text.null()) text = interned_.intern(text);
  addText(text);
  return text;
}

size_t ReferenceLookup::allocatedBytes() const {
  return strings_.allocatedBytes() + traits_.allocatedBytes() + objects_.allocatedBytes() +
         interned_.allocatedBytes();
}

void ReferenceLookup::addTraits(NativeClassInfo* traits) {
  try {
    traits_.push_back(traits);
  } catch (...) {
    delete traits;  // the table owned it from the call on
    throw;
  }
}

Text ReferenceLookup::getString(uint32_t index) const {
  // Past the end the result is an empty Text rather than a failure.
  if (index >= strings_.size()) return Text();
  return Text::Share(strings_[index]);
}

NativeClassInfo* ReferenceLookup::getTraits(uint32_t index) const {
  return index < traits_.size() ? traits_[index] : nullptr;
}

RCObj* ReferenceLookup::getObject(uint32_t index) const {
  if (index >= objects_.size()) return nullptr;
  uintptr_t entry = objects_[index];
  // A set low bit marks a forgotten value; the rest of the entry is the offset shifted left by
  // one. For example, offset 40 is stored as 81, and 81 >> 1 gives 40 back. Without a source the
  // entry cannot be read again, so the result is null.
  if (entry & 1) return source_ ? source_->reread(index, entry >> 1) : nullptr;
  return reinterpret_cast<RCObj*>(entry);
}

void ReferenceLookup::restoreObject(uint32_t index, RCObj* value) {
  // The entry is overwritten without checking its range, so index must name an existing, forgotten
  // entry. The value is then held the same way addObject holds it.
  objects_[index] = reinterpret_cast<uintptr_t>(value);
  if (registers_) Register(value); else Acquire(value);
}

void ReferenceLookup::mark() {
  // Only sizes are saved; resetToMark drops every entry added after this point.
  markStrings_ = strings_.size();
  markTraits_ = traits_.size();
  markObjects_ = objects_.size();
}

void ReferenceLookup::resetToMark() {
  truncateStrings(markStrings_);
  // Objects are dropped before traits, because values use their class description while they are
  // destroyed.
  truncateObjects(markObjects_);
  truncateTraits(markTraits_);
}

void ReferenceLookup::truncateStrings(uint32_t n) {
  interned_.clear();  // only spares copies; the entries below n stay valid without it
  // Each dropped block's reference is handed to a Text that is discarded at once, which gives that
  // reference up.
  for (uint32_t i = n; i < strings_.size(); ++i) Text::Adopt(strings_[i]);
  strings_.truncate(n);
}

void ReferenceLookup::truncateTraits(uint32_t n) {
  // The table owns its class descriptions, so dropped ones are deleted.
  for (uint32_t i = n; i < traits_.size(); ++i) delete traits_[i];
  traits_.truncate(n);
}

void ReferenceLookup::truncateObjects(uint32_t n) {
  // The size drops first so that a release that reaches back into this lookup sees a
  // consistent table.
  uint32_t end = objects_.size();
  // Only a truncation that actually drops entries counts as a removal.
  if (n < end) ++removals_;
  objects_.truncate(n);
  for (uint32_t i = n; i < end; ++i) {
    // Forgotten entries (low bit set) hold only an offset and no reference, so only addresses are
    // released.
    if (!(objects_[i] & 1)) Release(reinterpret_cast<RCObj*>(objects_[i]));
  }
}

void ReferenceLookup::clearObjects() {
  truncateObjects(0);
  // Resetting the mark keeps a later resetToMark from aiming past the emptied table.
  markObjects_ = 0;
}
void ReferenceLookup::clearStrings() {
  truncateStrings(0);
  markStrings_ = 0;
}
void ReferenceLookup::clearTraits() {
  truncateTraits(0);
  markTraits_ = 0;
}

uint32_t ReferenceLookup::footprint() const {
  // This is an estimate of four bytes per entry plus a fixed 88. For example, 10 strings, 2 traits
  // and 5 values give 17 * 4 + 88 = 156.
  return (strings_.size() + traits_.size() + objects_.size()) * 4 + 88;
}

// ---- ReferenceTable --------------------------------------------------------------------------

ReferenceTable::~ReferenceTable() {
  strings_.clear();
  traits_.clear();
  objects_.clear();
}

int32_t ReferenceTable::mapString(const Text& text) {
  // The index comes from the counter, not from the map size, so indexes passed over by
  // skipStringIndex leave gaps that match the reading side.
  int32_t index = nextString_;
  strings_.insert(text, index);
  ++nextString_;
  return index;
}

int32_t ReferenceTable::addString(const char* bytes, uint32_t length) {
  return mapString(Text::Make(bytes, length));
}

int32_t ReferenceTable::addString(const char* text) {
  return addString(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

int32_t ReferenceTable::addTraits(const NativeClassInfo* traits) {
  int32_t index = nextTraits_;
  traits_.insert(traits, index);
  ++nextTraits_;
  return index;
}

int32_t ReferenceTable::addObject(RCObj* value) {
  int32_t index = nextObject_;
  objects_.insert(value, index);
  ++nextObject_;
  return index;
}

int32_t ReferenceTable::findString(const char* text) {
  if (!text) return -1;
  std::string_view probe(text);
  // The C string is probed by its content hash and compared as a view, so no Text has to be made
  // for the look-up.
  auto* n = strings_.findHashed(KeyedHash(probe), [&](const Text& key) { return key.view() == probe; });
  return n ? n->value : -1;
}

int32_t ReferenceTable::findText(const Text& text) {
  // A null text is never a key.
  if (text.null()) return -1;
  auto* n = strings_.find(text);
  return n ? n->value : -1;
}

size_t ReferenceTable::allocatedBytes() const {
  return strings_.allocatedBytes() + traits_.allocatedBytes() + objects_.allocatedBytes();
}

int32_t ReferenceTable::findTraits(const NativeClassInfo* traits) {
  auto* n = traits_.find(traits);
  return n ? n->value : -1;
}

int32_t ReferenceTable::findObject(RCObj* value) {
  auto* n = objects_.find(value);
  return n ? n->value : -1;
}

void ReferenceTable::clearStrings() {
  strings_.clear();
  nextString_ = 0;
}
void ReferenceTable::clearTraits() {
  traits_.clear();
  nextTraits_ = 0;
}
void ReferenceTable::clearObjects() {
  objects_.clear();
  nextObject_ = 0;
}

uint32_t ReferenceTable::footprint() const {
  // The estimate counts bucket capacity, not entries. An array table that starts with 4 buckets
  // per map estimates (4 + 4 + 4) * 4 + 112 = 160.
  return (strings_.capacity() + traits_.capacity() + objects_.capacity()) * 4 + 112;
}

// ---- TavoArrayRefTable -----------------------------------------------------------------------

TavoArrayRefTable::~TavoArrayRefTable() { TavoArrayRefTable::clearObjects(); }

int32_t TavoArrayRefTable::addString(const char* bytes, uint32_t length) {
  return addShared(Text::Make(bytes, length));
}

int32_t TavoArrayRefTable::addShared(const Text& text) {
  // The table index and the lookup entry are added in step, so the string's position in the lookup
  // equals the returned index while both sides started aligned.
  int32_t index = mapString(text);
  lookup_->addText(text);
  return index;
}

int32_t TavoArrayRefTable::findText(const Text& text) {
  if (text.null()) return -1;
  int32_t index = ReferenceTable::findText(text);
  // A missing text is added instead of reported, so a non-null text always yields an index.
  return index >= 0 ? index : addShared(text);
}

int32_t TavoArrayRefTable::addString(const char* text) {
  return addString(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

int32_t TavoArrayRefTable::addObject(RCObj* value) {
  objects_.insert(value, nextObject_);
  // The table takes its own reference, and the lookup's addObject takes another (Acquire, since an
  // array lookup does not register). clearObjects gives the table's reference back.
  Acquire(value);
  int32_t index = nextObject_++;
  lookup_->addObject(value);
  return index;
}

int32_t TavoArrayRefTable::findString(const char* text) {
  int32_t index = ReferenceTable::findString(text);
  // A miss adds the string, so the encoder can always write a reference.
  return index >= 0 ? index : addString(text);
}

int32_t TavoArrayRefTable::findObject(RCObj* value) {
  int32_t index = ReferenceTable::findObject(value);
  return index >= 0 ? index : addObject(value);
}

void TavoArrayRefTable::clearObjects() {
  // The array that owns this table is going away, so no release can reach back into it.
  objects_.forEachUnordered([](const void* key, int32_t) {
    // Each key gives back the reference taken in addObject; the order of release does not matter.
    Release(const_cast<RCObj*>(static_cast<const RCObj*>(key)));
  });
  ReferenceTable::clearObjects();
}

}  // namespace NativeTavo
