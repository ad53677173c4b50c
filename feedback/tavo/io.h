// Byte layer of the decoder: the abstract input (with the sticky error state, the pending
// marker, the decode stack and the open cycle group), the abstract output, the two concrete
// buffers and the decoding context.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "feedback/tavo/rc_obj.h"
#include "feedback/tavo/text.h"

namespace NativeTavo {

class IReferenceLookup;
class IReferenceTable;
class ClassList;
class NativeObject;
class TavoArray;
class TavoBuffer;
class TavoDate;
class TavoDictionary;
class TavoValue;
class TavoXML;
template <class T> class TavoTypedArray;
class NativeTavoContext;

// Error state of an input; sticky once set.
enum ErrorState : int32_t {
  kErrorNone = 0,
  kErrorFormat = 1,
  kErrorEndOfData = 2,
  kErrorResource = 3,
};
const char* ErrorStateName(int32_t error);

enum Marker : uint8_t {
  kMarkerUndefined = 0,
  kMarkerNull = 1,
  kMarkerFalse = 2,
  kMarkerTrue = 3,
  kMarkerInteger = 4,
  kMarkerDouble = 5,
  kMarkerString = 6,
  kMarkerXmlLegacy = 7,
  kMarkerDate = 8,
  kMarkerArray = 9,
  kMarkerObject = 10,
  kMarkerXml = 11,
  kMarkerByteArray = 12,
  kMarkerIntVector = 13,
  kMarkerUintVector = 14,
  kMarkerDoubleVector = 15,
  kMarkerValueVector = 16,
  kMarkerDictionary = 17,
};
constexpr uint8_t kLastMarker = kMarkerDictionary;
constexpr uint32_t kMaxU29 = 0x1FFFFFFF;

// How many containers (arrays, objects, vectors of values, dictionaries) may be open one inside
// another. The readers recurse once per level; reports nest two levels at most, and this bound
// keeps a hostile stream far from the end of any thread's stack (a few KiB per level).
constexpr int kMaxNestingDepth = 64;

// Heap the decoded values of one input may take, charged as values and their tables are
// really allocated (and given back when a value is let go of): at least kMinDecodeBudget and
// kBudgetPerInputByte times the bytes the input held when decoding began. Genuine reports take
// about one byte of heap per stream byte, ten when every item is kept; small
// containers take a few hundred bytes each (an array that holds a value has its own buffers and
// tables), which the floor leaves room for in small streams. The bound stops streams built to
// amplify (vectors of one-byte boxes, one-value arrays) long before memory runs out.
constexpr uint64_t kMinDecodeBudget = 4u << 20;
constexpr uint64_t kBudgetPerInputByte = 64;

using TavoIntVector = TavoTypedArray<int32_t>;
using TavoUintVector = TavoTypedArray<uint32_t>;
using TavoDoubleVector = TavoTypedArray<double>;
using TavoValueVector = TavoTypedArray<TavoArray*>;

class NativeObjectInput {
 public:
  explicit NativeObjectInput(NativeTavoContext* context = nullptr) : context_(context) {}
  NativeObjectInput(const NativeObjectInput&) = delete;
  NativeObjectInput& operator=(const NativeObjectInput&) = delete;
  virtual ~NativeObjectInput();
  virtual uint32_t read(void* destination, uint32_t count) = 0;
  virtual uint32_t available() const = 0;

  int32_t error() const { return error_; }
  // Records a failure; the first failure stays.
  void fail(int32_t error) {
    if (error_ == kErrorNone) error_ = error;
  }
  NativeTavoContext* context() const { return context_; }
  void setContext(NativeTavoContext* context) { context_ = context; }
  IReferenceLookup* lookup() const;

  // ---- primitives ----
  // Takes the pending marker (or reads one) and checks it against the accepted set.
  bool expectMarker(std::initializer_list<uint8_t> accepted, uint8_t* seen = nullptr);
  // The next marker without consuming it; false when none can be had (error set).
  bool peekMarker(uint8_t& marker) {
    if (!error_ && !pending_ && windowSize_) {
      --windowSize_;
      marker_ = *window_++;
      pending_ = true;
    }
    if (pending_ && !error_) {
      marker = marker_;
      return true;
    }
    return peekMarkerSlow(marker);
  }
  bool hasPendingMarker() const { return pending_; }
  void consumeMarker() { pending_ = false; }
  uint8_t readByte() {
    if (windowSize_ || refillWindow()) {
      --windowSize_;
      return *window_++;
    }
    return readByteSlow();
  }
  uint32_t readU29() {
    // Most headers and references of a report fit one byte.
    if (!error_ && windowSize_ && !(*window_ & 0x80)) {
      --windowSize_;
      return *window_++;
    }
    return readU29Slow();
  }
  double readRawDouble();
  // String body: inline text (registered) or a string reference. Null text on failure.
  Text readStringBody();

  // ---- value readers; results are kept alive by the scope's lookup, not by the caller ----
  bool readBoolean(bool& out);
  bool readInteger(int32_t& out);
  bool readDouble(double& out);
  bool readString(Text& out);
  bool readXML(TavoXML*& out);
  bool readDate(TavoDate*& out);
  // A value that is not an array is boxed; the box is the caller's (reference count 0).
  bool readArray(TavoArray*& out);
  bool readObject(NativeObject*& out);
  bool readByteArray(TavoBuffer*& out);
  bool readIntVector(TavoIntVector*& out);
  bool readUintVector(TavoUintVector*& out);
  bool readDoubleVector(TavoDoubleVector*& out);
  bool readValueVector(TavoValueVector*& out);
  bool readDictionary(TavoDictionary*& out);
  // One value of any kind into a record that holds its own reference.
  bool readValue(TavoValue& out);
  // Same as readValue; a string reference or a small integer (what most members of a usage
  // item are) is taken straight from the window. plain becomes false when the value was read
  // any other way (which may have registered a string or held a shared value).
  bool readMemberValue(TavoValue& out, bool& plain);

  // ---- decode stack and cycle groups ----
  // Pushes a container whose contents are about to be read; fails with the format error when
  // the nesting bound is reached.
  bool push(RCObj* container) {
    if (state_ && state_->depth < static_cast<uint32_t>(kMaxNestingDepth)) {
      state_->stack[state_->depth++] = container;
      return true;
    }
    return pushSlow(container);
  }
  void pop() {
    if (!state_ || state_->depth == 0) return;
    if (--state_->depth == 0 && state_->open) closeGroup();
  }
  // Run for every value a reference header resolves to.
  void cycleCheck(RCObj* value);
  size_t depth() const { return state_ ? state_->depth : 0; }
  RefGroup* openGroup() const { return state_ ? state_->open : nullptr; }

  // Charges the decode budget; false (resource error set) when it is spent.
  bool charge(uint64_t bytes) {
    if (state_ && state_->budget && state_->charged + bytes <= state_->budget) {
      state_->charged += bytes;
      return true;
    }
    return chargeSlow(bytes);
  }
  uint64_t charged() const { return state_ ? state_->charged : 0; }
  // Gives back to the budget what a value that was destroyed had been charged.
  void credit(uint64_t bytes) {
    if (state_) state_->charged -= bytes < state_->charged ? bytes : state_->charged;
  }

  // The object the last completed object reading made, when reading it again from its body
  // would give the same object registering nothing but itself: the decoder's own class, which
  // came by reference, with every member a string reference or a small integer; and where its
  // body starts. Null when the last one read does not qualify.
  NativeObject* forgettable() const { return forgettable_; }
  const uint8_t* forgettableBody() const { return forgettableBody_; }
  void clearForgettable() { forgettable_ = nullptr; }

  // Reads the object whose body (what follows its marker) is at the start of body again and
  // puts it at entry index of the lookup, instead of registering it as a new value; the reading
  // position, decode stack and open group are left as they were. Only for objects whose first
  // reading registered nothing but the object (no inline class, string or other value), so the
  // second reading registers nothing either. Null (error set) on failure.
  NativeObject* rereadObject(const uint8_t* body, uint32_t size, uint32_t index);

 protected:
  // Unread bytes an input may expose for reading without a virtual call per byte. An input
  // that uses it counts window bytes as unread in available() and takes them first in read().
  virtual bool refillWindow() { return false; }
  const uint8_t* window_ = nullptr;
  uint32_t windowSize_ = 0;

 private:
  uint8_t readByteSlow();
  bool peekMarkerSlow(uint8_t& marker);
  uint32_t readU29Slow();
  bool pushSlow(RCObj* container);
  void closeGroup();
  bool chargeSlow(uint64_t bytes);
  bool readObjectBody(NativeObject*& out);
  struct DecodeState {
    RCObj* stack[kMaxNestingDepth];  // the bound makes a fixed array enough
    uint32_t depth = 0;
    RefGroup* open = nullptr;
    uint64_t charged = 0;
    uint64_t budget = 0;
  };
  DecodeState& state();
  template <class T, class F> bool guarded(T& out, F&& body);

  int32_t error_ = kErrorNone;
  int64_t rereadIndex_ = -1;  // the entry rereadObject fills, while it runs
  NativeObject* forgettable_ = nullptr;
  const uint8_t* forgettableBody_ = nullptr;
  bool pending_ = false;
  uint8_t marker_ = 0xFF;
  NativeTavoContext* context_;
  std::unique_ptr<DecodeState> state_;
};

// Values are written through this by the writers; the array value also re-encodes its contents
// through it into private buffers.
class NativeObjectOutput {
 public:
  explicit NativeObjectOutput(NativeTavoContext* context = nullptr) : context_(context) {}
  NativeObjectOutput(const NativeObjectOutput&) = delete;
  NativeObjectOutput& operator=(const NativeObjectOutput&) = delete;
  virtual ~NativeObjectOutput() = default;
  virtual void write(const void* source, uint32_t count) = 0;
  // Called after a string or container value was completed at depth 0.
  virtual void valueCompleted() {}

  NativeTavoContext* context() const { return context_; }
  void setContext(NativeTavoContext* context) { context_ = context; }
  IReferenceTable* table() const;
  int32_t depth() const { return depth_; }
  int32_t valuesWritten() const { return valuesWritten_; }

  // ---- primitives ----
  void writeMarker(uint8_t marker) { write(&marker, 1); }
  void writeU29(uint32_t value);  // value below 2^29
  void writeRawDouble(double value);
  void writeStringBody(const char* text);
  void writeStringBody(const Text& text);

  // ---- value writers (each follows the completion protocol) ----
  void writeUndefined();
  void writeNull();
  void writeBoolean(bool value);
  void writeInteger(int32_t value);
  void writeDouble(double value);
  void writeString(const char* text);  // null text: marker 1
  void writeString(const Text& text);  // null text: marker 1
  void writeXML(TavoXML* xml);
  void writeDate(TavoDate* date);
  void writeByteArray(TavoBuffer* bytes);
  void writeIntVector(TavoIntVector* vector);
  void writeUintVector(TavoUintVector* vector);
  void writeDoubleVector(TavoDoubleVector* vector);
  void writeValueVector(TavoValueVector* vector);
  void writeDictionary(TavoDictionary* dictionary);
  void writeArray(TavoArray* array);
  void writeObject(NativeObject* object);
  void writeValue(const TavoValue& value);

  // Completion protocol for writers of composite values.
  void beginValue() { ++depth_; }
  void endValue(bool notify);
  // A value nested deeper than kMaxWriteDepth was written as null instead.
  bool truncated() const { return truncated_; }

 private:
  // Values reached by reference nest without limit in what they write (an array refers to the
  // previous one, which refers to the one before...). The writers recurse once per level, so
  // past this depth a value is written as null and the output marked truncated.
  static constexpr int32_t kMaxWriteDepth = 256;
  bool tooDeep();
  bool truncated_ = false;
  // Writes the reference when the value is known, else registers it; true when a body follows.
  bool writeHeaderOrReference(uint8_t marker, RCObj* value);
  NativeTavoContext* context_;
  int32_t depth_ = 0;
  int32_t valuesWritten_ = 0;
};

// Fixed-capacity ring buffer that the report reader fills with a whole file, or a read-only
// view of bytes the caller keeps.
class DataInputBuffer final : public NativeObjectInput {
 public:
  DataInputBuffer(uint32_t capacity, NativeTavoContext* context = nullptr);
  // Reads the caller's bytes where they are, without a copy: they must stay unchanged until
  // the input goes. Nothing can be appended.
  DataInputBuffer(const uint8_t* borrowed, uint32_t size, NativeTavoContext* context);
  ~DataInputBuffer() override = default;
  uint32_t append(const void* source, uint32_t count);
  uint32_t read(void* destination, uint32_t count) override;
  uint32_t available() const override { return unread_ + windowSize_; }
  // Bytes consumed so far (for error positions).
  uint64_t consumed() const { return consumed_ - windowSize_; }
  uint32_t capacity() const { return capacity_; }

 protected:
  bool refillWindow() override;

 private:
  uint32_t capacity_;
  uint32_t readPos_ = 0;
  uint32_t writePos_ = 0;
  std::unique_ptr<uint8_t[]> storage_;
  uint32_t unread_ = 0;
  uint64_t consumed_ = 0;
};

// Growable memory buffer: an input, an output and a shared value (the byte array) at once.
class TavoBuffer final : public RCObj, public NativeObjectInput, public NativeObjectOutput {
 public:
  explicit TavoBuffer(NativeTavoContext* context = nullptr);
  // Reads over bytes it does not own and never enlarges or frees them.
  TavoBuffer(const uint8_t* borrowed, uint32_t length, NativeTavoContext* context);
  ~TavoBuffer() override;

  ValueKind valueKind() const override { return ValueKind::kByteArray; }
  bool borrowsStorage() const override { return !owns_; }

  void write(const void* source, uint32_t count) override;
  uint32_t read(void* destination, uint32_t count) override;
  uint32_t available() const override { return length_ - readPos_; }
  // Makes room for count more bytes at the write position in one step (owned storage only).
  void reserve(uint32_t count);
  void valueCompleted() override {}

  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t readPosition() const { return readPos_; }
  uint32_t writePosition() const { return writePos_; }
  const uint8_t* data() const { return storage_; }
  // Bytes were dropped because the storage could not be enlarged.
  bool dropped() const { return dropped_; }
  void setContext(NativeTavoContext* context) {
    NativeObjectInput::setContext(context);
    NativeObjectOutput::setContext(context);
  }

 private:
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  uint32_t readPos_ = 0;
  uint32_t writePos_ = 0;
  uint8_t* storage_ = nullptr;
  bool owns_ = true;
  bool dropped_ = false;
};

class ITavoDictionaryFactory {
 public:
  virtual TavoDictionary* createDictionary(uint32_t count, bool weakKeys, NativeTavoContext* ctx) = 0;
  virtual ~ITavoDictionaryFactory() = default;
};

// The tables one encoding scope uses. Owns none of them.
class NativeTavoContext {
 public:
  NativeTavoContext(IReferenceTable* writing, IReferenceLookup* reading, ClassList* classes = nullptr,
                    ITavoDictionaryFactory* factory = nullptr)
      : table(writing), lookup(reading), classList(classes), dictionaryFactory(factory) {}
  virtual ~NativeTavoContext() = default;
  virtual NativeTavoContext* clone() const { return new NativeTavoContext(*this); }

  IReferenceTable* table;
  IReferenceLookup* lookup;
  ClassList* classList;
  ITavoDictionaryFactory* dictionaryFactory;

 protected:
  NativeTavoContext(const NativeTavoContext&) = default;
};

inline IReferenceLookup* NativeObjectInput::lookup() const { return context_ ? context_->lookup : nullptr; }

}  // namespace NativeTavo
