#include <cstring>

#include "feedback/tavo/tavo.h"

namespace NativeTavo {

StreamDecoder::StreamDecoder(const void* data, size_t size, Input input)
    : classes_(std::make_unique<ClassListImpl>(15, VarHashTable::kCaseSensitive)),
      table_(std::make_unique<ReferenceTable>()),
      lookup_(std::make_unique<ReferenceLookup>()),
      context_(std::make_unique<NativeTavoContext>(table_.get(), lookup_.get(), classes_.get(), nullptr)) {
  size_ = static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu));
  bytes_ = static_cast<const uint8_t*>(data);
  if (input == Input::kCopy && size_) {
    // A copy of its own that nothing appends to: values let go of are read from it again.
    copy_ = std::make_unique<uint8_t[]>(size_);
    std::memcpy(copy_.get(), data, size_);
    bytes_ = copy_.get();
  }
  input_ = std::make_unique<DataInputBuffer>(bytes_, size_, context_.get());
  lookup_->setObjectSource(this);
}

StreamDecoder::~StreamDecoder() = default;

bool StreamDecoder::next(TavoValue& out) {
  out.clear();
  if (last_.object) forgetLast();
  if (input_->error() || atEnd()) return false;
  // Where the value starts, and what the lookup held before it.
  const bool pending = input_->hasPendingMarker();
  const uint64_t start = input_->consumed();
  const uint32_t strings = lookup_->stringCount();
  const uint32_t traits = lookup_->traitsCount();
  const uint32_t objects = lookup_->objectCount();
  if (!input_->readValue(out)) return false;
  if (!pending && out.kind() == kMarkerObject) noteForgettable(out, start, strings, traits, objects);
  return true;
}

// An object may be let go of when reading it again from its offset gives the same object
// registering nothing: it was registered itself and nothing else (its class, strings and any
// value it holds were there before), it holds no shared value (its members are scalars and
// strings) and it has no dynamic members. Only the decoder's own class qualifies, whose
// instances it can recycle.
void StreamDecoder::noteForgettable(const TavoValue& value, uint64_t start, uint32_t strings,
                                    uint32_t traits, uint32_t objects) {
  auto* object = value.as<NativeObject>();
  NativeClassInfo* info = object ? object->classInfo() : nullptr;
  GenericObjectClassInfo* generic = info ? info->asGeneric() : nullptr;
  if (!generic || generic->instancesKept() || !lookup_->canForget(start + 1)) return;
  if (lookup_->objectCount() != objects + 1 || !lookup_->holdsObject(objects, object) ||
      lookup_->stringCount() != strings || lookup_->traitsCount() != traits) {
    return;
  }
  auto* g = static_cast<GenericObject*>(object);
  if (g->dynamicMembers() || g->group()) return;
  for (uint32_t i = 0; i < g->slotCount(); ++i) {
    const TavoValue* slot = g->slot(i);
    if (slot && slot->object()) return;
  }
  last_ = {g, objects, lookup_->objectRemovals(), start + 1};
}

void StreamDecoder::forgetLast() {
  const Forgettable last = last_;
  last_ = Forgettable{};
  // Still the lookup's entry, held by nothing else, and nothing of its class was written by
  // address since.
  if (lookup_->objectRemovals() != last.removals || !lookup_->holdsObject(last.index, last.object)) return;
  GenericObject* g = last.object;
  if (g->referenceCount() != 1 || g->registrationTag() != 1 || g->group()) return;
  GenericObjectClassInfo* generic = g->classInfo()->asGeneric();
  if (!generic || generic->instancesKept()) return;
  const uint64_t charge = ObjectCharge(generic->sealedMemberCount());
  lookup_->forgetObject(last.index, last.offset);
  GenericObject::Recycle(g);
  input_->credit(charge);
}

RCObj* StreamDecoder::reread(uint32_t index, uint64_t offset) {
  if (offset >= size_) return nullptr;
  return input_->rereadObject(bytes_ + offset, static_cast<uint32_t>(size_ - offset), index);
}

StreamEncoder::StreamEncoder()
    : table_(std::make_unique<ReferenceTable>()),
      lookup_(std::make_unique<ReferenceLookup>()),
      context_(std::make_unique<NativeTavoContext>(table_.get(), lookup_.get())),
      buffer_(std::make_unique<TavoBuffer>(context_.get())) {}

StreamEncoder::~StreamEncoder() = default;

namespace {

// A usage item as the writer sees it: never written as a reference, so items need not outlive
// the call (their addresses could otherwise be reused by a later item and found in the table).
class UsageItem final : public NativeObject {
 public:
  UsageItem(NativeClassInfo* info, const TavoValue& key, const TavoValue& value)
      : info_(info), key_(key), value_(value) {}
  NativeClassInfo* classInfo() const override { return info_; }
  void writeSealedValues(NativeObjectOutput& out) override {
    out.writeValue(key_);
    out.writeValue(value_);
  }
  bool readSealedMember(NativeObjectInput&, const char*) override { return false; }
  bool readDynamicMember(NativeObjectInput&, const char*) override { return false; }
  bool notReferenceable() const override { return true; }
  const TavoValue* sealedMemberValue(const char*) const override { return nullptr; }

 private:
  NativeClassInfo* info_;
  const TavoValue& key_;
  const TavoValue& value_;
};

}  // namespace

UsageStreamWriter::UsageStreamWriter(const char* className, const char* keyName, const char* valueName)
    : itemClass_(std::make_unique<GenericObjectClassInfo>(Text::Make(className, std::strlen(className)), 2, false)) {
  itemClass_->addMemberName(Text::Make(keyName, std::strlen(keyName)));
  itemClass_->addMemberName(Text::Make(valueName, std::strlen(valueName)));
}

UsageStreamWriter::~UsageStreamWriter() = default;

void UsageStreamWriter::item(const char* key, const TavoValue& value) {
  TavoValue k = TavoValue::String(key);
  UsageItem object(itemClass_.get(), k, value);
  encoder_.output().writeObject(&object);
}

void UsageStreamWriter::item(const char* key, const char* value) { item(key, TavoValue::String(value)); }

void UsageStreamWriter::item(const char* key, int32_t value) { item(key, TavoValue::Integer(value)); }

}  // namespace NativeTavo
