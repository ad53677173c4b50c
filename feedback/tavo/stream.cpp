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

// Runs once per item: inline in next().
inline void StreamDecoder::forgetLast() {
  const Forgettable last = last_;
  last_.object = nullptr;
  // Still the lookup's entry and held by nothing else, and no instance of its class was
  // written by address since.
  if (lookup_->objectRemovals() != last.removals || !lookup_->holdsObject(last.index, last.object) ||
      !last.object->heldOnlyByItsRegistration() || last.generic->instancesKept()) {
    return;
  }
  lookup_->forgetObject(last.index, last.offset);
  input_->credit(ObjectCharge(last.generic->sealedMemberCount()));
  last.generic->keepSpare(last.object);
}

bool StreamDecoder::next(TavoValue& out) {
  out.clear();
  if (last_.object) forgetLast();
  if (input_->error() || atEnd()) return false;
  // Where the value's body starts when it is an object, and the lookup's entry it would take.
  const uint8_t* body = input_->hasPendingMarker() ? nullptr : bytes_ + input_->consumed() + 1;
  const uint32_t objects = lookup_->objectCount();
  input_->clearForgettable();
  if (!input_->readValue(out)) return false;
  // A top-level object that registered only itself and holds no shared value may be let go of
  // once nothing else holds it (see forgetLast). The body check leaves out an object read
  // again on the way (a reference to one let go of earlier).
  NativeObject* item = input_->forgettable();
  if (item && out.object() == item && input_->forgettableBody() == body && lookup_->objectCount() == objects + 1) {
    const uint64_t offset = static_cast<uint64_t>(body - bytes_);
    if (lookup_->canForget(offset)) {
      auto* g = static_cast<GenericObject*>(item);
      last_ = {g, g->genericInfo(), objects, lookup_->objectRemovals(), offset};
    }
  }
  return true;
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
