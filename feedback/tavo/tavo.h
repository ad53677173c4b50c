// NativeTavo: decoder and encoder of the Tavo binary value encoding used by report streams.
//
// Decoding a stream (what the feedback service's extraction does):
//
//   NativeTavo::StreamDecoder decoder(bytes, size);  // or (bytes, size, Input::kBorrow): no copy
//   NativeTavo::TavoValue value;
//   while (decoder.next(value)) {
//     if (auto* item = value.as<NativeTavo::NativeObject>()) {
//       NativeTavo::NativeClassInfo* info = item->classInfo();
//       const NativeTavo::TavoValue* key = item->sealedMemberValue(info->sealedMemberName(0));
//       ...
//     }
//   }
//   // decoder.error(): 0 when the whole stream decoded; decoder.offset(): where it stopped.
//   value.clear();  // release every record before the decoder goes (objects use its tables)
//
// Encoding a stream of usage items (what a reporting player sends):
//
//   NativeTavo::UsageStreamWriter writer;                 // one per connection / report file
//   writer.item(".tlm.version", 3);                       // starts a report
//   writer.item(".analytics.useragent", "Mozilla/5.0 ..."); 
//   writer.item(".analytics.player.version", "11.2.3.4");
//   writer.item(".analytics.wmode", "direct");
//   writer.item(".analytics.mvx.version", 10);            // integer items
//   writer.item(".analytics.api", "brivo.display::Bitmap");
//   writer.item(".analytics.log", "some runtime message");
//   send(writer.data(), writer.size());
//
// Each item is an object of one class with two sealed members (key, value): the class travels
// inline with its first item and as a traits reference afterwards, and every repeated key or
// string value travels as a string reference, so a typical item takes 5 to 10 bytes. Further
// reports follow in the same stream, each beginning with a ".tlm.version" item.
//
// For other values, StreamEncoder gives the raw NativeObjectOutput and its value writers
// (writeInteger, writeString, writeObject, writeArray, writeValue, ...), all sharing the
// stream's reference table so that indexes agree with what a decoder registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "feedback/tavo/io.h"
#include "feedback/tavo/objects.h"
#include "feedback/tavo/reference_tables.h"
#include "feedback/tavo/values.h"

namespace NativeTavo {

// Decoding state of one stream: a context with a new lookup, table and (empty) class list, and
// an input holding the whole stream.
//
// A top-level object that next() returned and that nothing holds any more when next() is
// called again (a usage item the caller has looked at) is let go: its lookup entry keeps only
// where it starts in the stream, and a later value that refers to it reads it again from there.
// So a report's items take no memory once looked at. Hold a TavoValue, not a pointer, to keep
// one; objects that hold other values or brought new strings or classes are always kept.
class StreamDecoder final : private ReferenceLookup::ObjectSource {
 public:
  enum class Input {
    kCopy,    // the decoder keeps a copy of the bytes
    kBorrow,  // the decoder reads the caller's bytes, which outlive it unchanged
  };
  StreamDecoder(const void* data, size_t size, Input input = Input::kCopy);
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  ~StreamDecoder();

  // Reads the next top-level value; false at the end of the stream or on failure. Lets go of
  // the previous one when nothing holds it (see above).
  bool next(TavoValue& out);
  bool atEnd() const { return input_->available() == 0 && !input_->hasPendingMarker(); }
  int32_t error() const { return input_->error(); }
  // Bytes consumed from the stream.
  uint64_t offset() const { return input_->consumed(); }
  ReferenceLookup& lookup() { return *lookup_; }
  DataInputBuffer& input() { return *input_; }
  NativeTavoContext& context() { return *context_; }

 private:
  // Declared in reverse order of destruction: input, context, lookup, table, class list.
  std::unique_ptr<ClassListImpl> classes_;
  std::unique_ptr<ReferenceTable> table_;
  std::unique_ptr<ReferenceLookup> lookup_;
  std::unique_ptr<NativeTavoContext> context_;
  std::unique_ptr<DataInputBuffer> input_;

  // The top-level object returned last, when it may be let go of once nothing holds it.
  struct Forgettable {
    GenericObject* object = nullptr;
    GenericObjectClassInfo* generic = nullptr;
    uint32_t index = 0;
    uint32_t removals = 0;  // the lookup's count when it was registered
    uint64_t offset = 0;    // of its body
  };
  void forgetLast();
  RCObj* reread(uint32_t index, uint64_t offset) override;

  std::unique_ptr<uint8_t[]> copy_;  // with Input::kCopy
  const uint8_t* bytes_ = nullptr;
  uint32_t size_ = 0;
  Forgettable last_;
};

// Encoding state of one stream: a reference table, its context and a growing output buffer.
class StreamEncoder {
 public:
  StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;
  ~StreamEncoder();

  NativeObjectOutput& output() { return *buffer_; }
  ReferenceTable& table() { return *table_; }
  const uint8_t* data() const { return buffer_->data(); }
  size_t size() const { return buffer_->length(); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data(), data() + size()); }

 private:
  std::unique_ptr<ReferenceTable> table_;
  std::unique_ptr<ReferenceLookup> lookup_;  // unused by writing; completes the context
  std::unique_ptr<NativeTavoContext> context_;
  std::unique_ptr<TavoBuffer> buffer_;
};

// Writes usage items: objects of one class with two sealed members, key then value.
class UsageStreamWriter {
 public:
  explicit UsageStreamWriter(const char* className = "UsageItem", const char* keyName = "key",
                             const char* valueName = "value");
  ~UsageStreamWriter();

  void item(const char* key, const char* value);
  void item(const char* key, int32_t value);
  void item(const char* key, const TavoValue& value);

  const uint8_t* data() const { return encoder_.data(); }
  size_t size() const { return encoder_.size(); }
  std::vector<uint8_t> bytes() const { return encoder_.bytes(); }
  StreamEncoder& encoder() { return encoder_; }

 private:
  StreamEncoder encoder_;
  std::unique_ptr<GenericObjectClassInfo> itemClass_;
};

}  // namespace NativeTavo
