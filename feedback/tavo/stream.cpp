#include <cstring>

#include "feedback/tavo/tavo.h"

namespace NativeTavo {

StreamDecoder::StreamDecoder(const void* data, size_t size, Input input)
    : classes_(std::make_unique<ClassListImpl>(15, VarHashTable::kCaseSensitive)),
      table_(std::make_unique<ReferenceTable>()),
      lookup_(std::make_unique<ReferenceLookup>()),
      context_(std::make_unique<NativeTavoContext>(table_.get(), lookup_.get(), classes_.get(), nullptr)) {
  auto capacity = static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu));
  if (input == Input::kBorrow) {
    input_ = std::make_unique<DataInputBuffer>(static_cast<const uint8_t*>(data), capacity, context_.get());
    return;
  }
  input_ = std::make_unique<DataInputBuffer>(capacity, context_.get());
  if (capacity) input_->append(data, capacity);
}

StreamDecoder::~StreamDecoder() = default;

bool StreamDecoder::next(TavoValue& out) {
  out.clear();
  if (input_->error() || atEnd()) return false;
  return input_->readValue(out);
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
