// The value readers of NativeObjectInput.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "feedback/tavo/io.h"
#include "feedback/tavo/objects.h"
#include "feedback/tavo/reference_tables.h"
#include "feedback/tavo/transcode.h"
#include "feedback/tavo/values.h"

namespace NativeTavo {
namespace {

// Pops the decode stack however the reader leaves.
struct Pushed {
  NativeObjectInput& in;
  ~Pushed() { in.pop(); }
};


}  // namespace

// Allocation failure anywhere inside a reader surfaces as the resource error; every reader
// keeps its partial work in owning handles or in the lookup, so unwinding leaks nothing.
template <class T, class F>
bool NativeObjectInput::guarded(T& out, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    fail(kErrorResource);
    out = T{};
    return false;
  }
}

namespace {

// Resolves an object reference; a value of another kind than the marker names is a format
// error, so no reader ever uses a value as a kind it is not.
template <class T>
bool ResolveReference(NativeObjectInput& in, uint32_t header, ValueKind kind, T*& out) {
  IReferenceLookup* table = in.lookup();
  RCObj* v = table ? table->getObject(header >> 1) : nullptr;
  if (!v || v->valueKind() != kind) {
    in.fail(kErrorFormat);
    return false;
  }
  in.cycleCheck(v);
  out = static_cast<T*>(v);
  return true;
}

// Registers a freshly made value in the scope's lookup, which then keeps it alive.
template <class T>
T* RegisterNew(NativeObjectInput& in, std::unique_ptr<T> value) {
  IReferenceLookup* table = in.lookup();
  if (!table) {
    in.fail(kErrorResource);  // no scope to keep the value alive
    return nullptr;
  }
  table->addObject(value.get());
  return value.release();
}

}  // namespace

bool NativeObjectInput::readBoolean(bool& out) {
  uint8_t m;
  out = false;
  if (!expectMarker({kMarkerTrue, kMarkerFalse}, &m)) return false;
  out = m == kMarkerTrue;
  return true;
}

bool NativeObjectInput::readInteger(int32_t& out) {
  uint8_t m;
  out = 0;
  if (!expectMarker({kMarkerInteger, kMarkerDouble}, &m)) return false;
  if (m == kMarkerInteger) {
    uint32_t u = readU29();
    if (error_) return false;
    out = (u & 0x10000000u) ? static_cast<int32_t>(u) - 0x20000000 : static_cast<int32_t>(u);
    return true;
  }
  double d = readRawDouble();
  if (error_) {
    out = -1;
    return false;
  }
  if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) {
    out = std::numeric_limits<int32_t>::min();
  } else {
    out = static_cast<int32_t>(d);
  }
  return true;
}

bool NativeObjectInput::readDouble(double& out) {
  out = 0;
  if (!expectMarker({kMarkerDouble})) return false;
  out = readRawDouble();
  return error_ == kErrorNone;
}

bool NativeObjectInput::readString(Text& out) {
  return guarded(out, [&] {
    uint8_t m;
    out = Text();
    if (!expectMarker({kMarkerString, kMarkerNull, kMarkerUndefined}, &m)) return false;
    if (m != kMarkerString) return true;
    out = readStringBody();
    return error_ == kErrorNone;
  });
}

bool NativeObjectInput::readXML(TavoXML*& out) {
  return guarded(out, [&] {
    uint8_t m;
    out = nullptr;
    if (!expectMarker({kMarkerXmlLegacy, kMarkerXml, kMarkerNull, kMarkerUndefined}, &m)) return false;
    if (m <= kMarkerNull) return true;
    uint32_t h = readU29();
    if (error_) return false;
    if (!(h & 1)) return ResolveReference(*this, h, ValueKind::kXml, out);
    uint32_t n = h >> 1;
    if (available() < n) {
      fail(kErrorEndOfData);
      return false;
    }
    if (!charge(sizeof(TavoXML) + Text::BlockBytes(n))) return false;
    Text text = Text::Fill(n, [&](char* dst) { return n == 0 || read(dst, n) == n; });
    if (text.null()) {
      fail(kErrorEndOfData);
      return false;
    }
    out = RegisterNew(*this, std::make_unique<TavoXML>(std::move(text), m == kMarkerXmlLegacy));
    return out != nullptr;
  });
}

bool NativeObjectInput::readDate(TavoDate*& out) {
  return guarded(out, [&] {
    uint8_t m;
    out = nullptr;
    if (!expectMarker({kMarkerDate, kMarkerNull, kMarkerUndefined}, &m)) return false;
    if (m != kMarkerDate) return true;
    uint32_t h = readU29();
    if (error_) return false;
    if (!(h & 1)) return ResolveReference(*this, h, ValueKind::kDate, out);
    double ms = readRawDouble();
    if (error_) return false;
    if (!charge(sizeof(TavoDate))) return false;
    out = RegisterNew(*this, std::make_unique<TavoDate>(ms));
    return out != nullptr;
  });
}

bool NativeObjectInput::readByteArray(TavoBuffer*& out) {
  return guarded(out, [&] {
    uint8_t m;
    out = nullptr;
    if (!expectMarker({kMarkerByteArray, kMarkerNull, kMarkerUndefined}, &m)) return false;
    if (m != kMarkerByteArray) return true;
    uint32_t h = readU29();
    if (error_) return false;
    if (!(h & 1)) return ResolveReference(*this, h, ValueKind::kByteArray, out);
    uint32_t n = h >> 1;
    if (available() < n) {
      fail(kErrorEndOfData);
      return false;
    }
    if (!charge(sizeof(TavoBuffer) + n)) return false;
    auto buffer = std::make_unique<TavoBuffer>(nullptr);
    buffer->reserve(n);
    uint8_t chunk[512];
    for (uint32_t left = n; left;) {
      uint32_t k = std::min<uint32_t>(left, sizeof chunk);
      if (read(chunk, k) != k) {
        fail(kErrorEndOfData);
        return false;
      }
      buffer->write(chunk, k);
      left -= k;
    }
    if (buffer->dropped()) {
      fail(kErrorResource);
      return false;
    }
    out = RegisterNew(*this, std::move(buffer));
    return out != nullptr;
  });
}

namespace {

template <class T>
T ReadElement(NativeObjectInput& in) {
  uint8_t b[sizeof(T)];
  in.read(b, sizeof b);
  uint64_t bits = 0;
  for (uint8_t x : b) bits = (bits << 8) | x;
  T v;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&v, &bits, sizeof v);
  } else {
    auto u = static_cast<uint32_t>(bits);
    std::memcpy(&v, &u, sizeof v);
  }
  return v;
}

template <class T>
bool ReadScalarVector(NativeObjectInput& in, std::initializer_list<uint8_t> markers, TavoTypedArray<T>*& out) {
  uint8_t m;
  out = nullptr;
  if (!in.expectMarker(markers, &m)) return false;
  if (m <= kMarkerNull) return true;
  uint32_t h = in.readU29();
  if (in.error()) return false;
  if (!(h & 1)) return ResolveReference(in, h, VectorKindOf<T>::kKind, out);
  uint32_t n = h >> 1;
  bool fixed = in.readByte() != 0;
  if (in.error()) return false;
  // The vector is registered whether or not its elements are there; storage is allocated only
  // for elements whose bytes are known to be there.
  bool complete = in.available() >= uint64_t{n} * sizeof(T);
  uint32_t stored = complete ? n : 0;
  if (!in.charge(sizeof(TavoTypedArray<T>) + uint64_t{stored} * sizeof(T))) return false;
  TavoTypedArray<T>* vector = RegisterNew(in, std::make_unique<TavoTypedArray<T>>(n, fixed, stored));
  if (!vector) return false;
  if (!complete) {
    in.fail(kErrorEndOfData);
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) vector->at(i) = ReadElement<T>(in);
  out = vector;
  return true;
}

}  // namespace

bool NativeObjectInput::readIntVector(TavoIntVector*& out) {
  return guarded(out, [&] { return ReadScalarVector(*this, {kMarkerIntVector, kMarkerUintVector, kMarkerNull, kMarkerUndefined}, out); });
}

bool NativeObjectInput::readUintVector(TavoUintVector*& out) {
  return guarded(out, [&] { return ReadScalarVector(*this, {kMarkerIntVector, kMarkerUintVector, kMarkerNull, kMarkerUndefined}, out); });
}

bool NativeObjectInput::readDoubleVector(TavoDoubleVector*& out) {
  return guarded(out, [&] { return ReadScalarVector(*this, {kMarkerDoubleVector, kMarkerNull, kMarkerUndefined}, out); });
}

bool NativeObjectInput::readValueVector(TavoValueVector*& out) {
  return guarded(out, [&] {
    uint8_t m;
    out = nullptr;
    if (!expectMarker({kMarkerValueVector, kMarkerNull, kMarkerUndefined}, &m)) return false;
    if (m <= kMarkerNull) return true;
    uint32_t h = readU29();
    if (error_) return false;
    if (!(h & 1)) return ResolveReference(*this, h, ValueKind::kValueVector, out);
    uint32_t n = h >> 1;
    bool fixed = readByte() != 0;
    if (error_) return false;
    // Every element takes at least one byte: slots for more elements than bytes remain could
    // never be filled, so none are allocated (such a read fails before it reaches them).
    uint32_t stored = std::min<uint32_t>(n, available());
    if (!charge(sizeof(TavoValueVector) + uint64_t{stored} * sizeof(void*))) return false;
    TavoValueVector* vector = RegisterNew(*this, std::make_unique<TavoValueVector>(n, fixed, stored));
    if (!vector) return false;
    if (!push(vector)) return false;
    Pushed pushed{*this};
    Text typeName = readStringBody();
    if (error_) return false;
    vector->setTypeName(std::move(typeName));
    // Boxes are made one by one as their values arrive, never ahead for the announced count.
    for (uint32_t i = 0; i < n && !error_; ++i) {
      if (i >= vector->storedLength()) {
        // Only reached when the stream ends or fails first; reported as the element's read.
        uint8_t marker;
        if (peekMarker(marker)) fail(marker > kLastMarker ? kErrorFormat : kErrorEndOfData);
        break;
      }
      auto box = std::make_unique<TavoArray>(context_, false);
      TavoArray* raw = box.get();
      vector->setBox(i, box.release());
      TavoBuffer& dense = raw->dense();
      if (!charge(raw->allocatedBytes())) break;
      Transcode(*this, dense, 1, raw);
      if (dense.dropped()) fail(kErrorResource);
    }
    if (error_) return false;
    out = vector;
    return true;
  });
}

bool NativeObjectInput::readDictionary(TavoDictionary*& out) {
  return guarded(out, [&] {
    uint8_t m;
    out = nullptr;
    if (!expectMarker({kMarkerDictionary, kMarkerNull, kMarkerUndefined}, &m)) return false;
    if (m <= kMarkerNull) return true;
    uint32_t h = readU29();
    if (error_) return false;
    if (!(h & 1)) return ResolveReference(*this, h, ValueKind::kDictionary, out);
    uint32_t n = h >> 1;
    // Each entry takes at least two marker bytes; the weak flag one more.
    if (available() < 2 * uint64_t{n} + 1) {
      fail(kErrorEndOfData);
      return false;
    }
    bool weak = readByte() != 0;
    if (error_) return false;
    // Entries are charged as they are added (TavoDictionaryImpl::readEntries).
    if (!charge(sizeof(TavoDictionaryImpl))) return false;
    ITavoDictionaryFactory* factory = context_ ? context_->dictionaryFactory : nullptr;
    std::unique_ptr<TavoDictionary> made(factory ? factory->createDictionary(n, weak, context_)
                                                  : new TavoDictionaryImpl(n, weak));
    if (!made) {
      fail(kErrorResource);
      return false;
    }
    TavoDictionary* dictionary = RegisterNew(*this, std::move(made));
    if (!dictionary) return false;
    if (!push(dictionary)) return false;
    Pushed pushed{*this};
    dictionary->readEntries(*this);
    if (error_) return false;
    out = dictionary;
    return true;
  });
}

bool NativeObjectInput::readArray(TavoArray*& out) {
  return guarded(out, [&] {
    out = nullptr;
    if (error_) return false;
    uint8_t m;
    if (!peekMarker(m)) return false;
    if (m == kMarkerNull || m == kMarkerUndefined) {
      consumeMarker();
      return true;
    }
    if (m != kMarkerArray) {
      // Any other value is boxed: an unregistered array holding exactly that value.
      auto box = std::make_unique<TavoArray>(context_, false);
      TavoBuffer& dense = box->dense();
      if (!charge(box->allocatedBytes())) return false;
      int32_t copied = Transcode(*this, dense, 1, box.get());
      if (copied == 0) fail(kErrorFormat);
      if (box->dense().dropped()) fail(kErrorResource);
      if (error_) return false;
      out = box.release();
      return true;
    }
    consumeMarker();
    uint32_t h = readU29();
    if (error_) return false;
    if (!(h & 1)) return ResolveReference(*this, h, ValueKind::kArray, out);
    uint32_t n = h >> 1;  // drives no allocation: values are copied one by one as they arrive
    if (!charge(sizeof(TavoArray))) return false;
    TavoArray* array = RegisterNew(*this, std::make_unique<TavoArray>(context_, true));
    if (!array) return false;
    if (!push(array)) return false;
    Pushed pushed{*this};
    // The storage and tables are made with the first value: an empty array is only itself.
    size_t charged = array->allocatedBytes();
    Text key = readStringBody();
    while (!error_ && key.size() > 0) {
      TavoBuffer& assoc = array->associative();
      if (!charge(array->allocatedBytes() - charged)) break;
      assoc.writeString(key);
      Transcode(*this, assoc, 1, array);
      charged = array->allocatedBytes();
      if (error_) break;
      key = readStringBody();
    }
    if (!error_ && n) {
      TavoBuffer& dense = array->dense();
      if (charge(array->allocatedBytes() - charged)) Transcode(*this, dense, static_cast<int32_t>(n), array);
    }
    if (const TavoBuffer* b = array->denseBuffer(); b && b->dropped()) fail(kErrorResource);
    if (const TavoBuffer* b = array->associativeBuffer(); b && b->dropped()) fail(kErrorResource);
    if (error_) return false;
    out = array;
    return true;
  });
}

bool NativeObjectInput::readObject(NativeObject*& out) {
  return guarded(out, [&] {
    uint8_t m;
    out = nullptr;
    if (!expectMarker({kMarkerObject, kMarkerNull, kMarkerUndefined}, &m)) return false;
    if (m != kMarkerObject) return true;
    return readObjectBody(out);
  });
}

// Everything after the object marker. Throws std::bad_alloc; callers are guarded.
bool NativeObjectInput::readObjectBody(NativeObject*& out) {
  {
    out = nullptr;
    const uint8_t* body = window_;  // where it may be read again from (see forgettable())
    uint32_t h = readU29();
    if (error_) return false;
    if (!(h & 1)) return ResolveReference(*this, h, ValueKind::kObject, out);
    IReferenceLookup* table = lookup();
    if (!table) {
      fail(kErrorResource);
      return false;
    }
    NativeClassInfo* traits = nullptr;
    if ((h & 3) == 1) {
      const uint32_t index = h >> 2;
      const ChunkedArray<NativeClassInfo*>* entries = table->traitsEntries();
      if (!entries) {
        traits = table->getTraits(index);
      } else if (index < entries->size()) {
        traits = (*entries)[index];
      }
      if (!traits) {
        fail(kErrorFormat);
        return false;
      }
    } else {
      if (rereadIndex_ >= 0) {
        fail(kErrorFormat);  // never forgotten: its first reading registered the class
        return false;
      }
      bool dynamic = (h & 8) != 0;
      uint32_t n = h >> 4;
      Text className = readStringBody();
      if (error_) return false;
      // Nothing is sized by the announced count: names are stored as they arrive.
      if (!charge(sizeof(GenericObjectClassInfo))) return false;
      ClassList* classes = context_ ? context_->classList : nullptr;
      NativeClassInfo* registered = classes && className.size() ? classes->find(className.c_str()) : nullptr;
      NativeDynamicClassInfo* info;
      if (registered) {
        info = new NativeClassInfoWrapper(registered, n, dynamic);
      } else {
        info = new GenericObjectClassInfo(std::move(className), n, dynamic);
      }
      table->addTraits(info);
      for (uint32_t i = 0; i < n; ++i) {
        Text name = readStringBody();
        if (error_) return false;
        if (!charge(2 * sizeof(Text) + sizeof(int32_t))) return false;
        info->addMemberName(std::move(name));
      }
      traits = info;
    }
    // The decoder's own class (that of every usage item) is final: through it the calls below
    // are direct.
    GenericObjectClassInfo* generic = traits->asGeneric();
    int32_t count = generic ? generic->sealedMemberCount() : traits->sealedMemberCount();
    if (count < 0) count = 0;
    // The slots are backed by the member names read from the stream, each at least one byte.
    if (!charge(ObjectCharge(count))) return false;
    NativeObject* object = generic ? GenericObject::Create(generic) : traits->createInstance(context_);
    if (!object) {
      fail(kErrorResource);
      return false;
    }
    if (rereadIndex_ >= 0) {
      table->restoreObject(static_cast<uint32_t>(rereadIndex_), object);
      rereadIndex_ = -1;  // members are read as usual
    } else {
      RegisterNew(*this, std::unique_ptr<NativeObject>(object));
    }
    if (!push(object)) return false;
    Pushed pushed{*this};
    bool plain = false;
    if (generic && generic->distinctMemberNames()) {
      plain = static_cast<GenericObject*>(object)->readSealedInOrder(*this, count);
    } else {
      for (int32_t i = 0; i < count && !error_; ++i) {
        const char* name = traits->sealedMemberName(i);
        if (!name) {
          fail(kErrorFormat);
          break;
        }
        if (!object->readSealedMemberAt(*this, i, name) && !error_) {
          TavoValue skipped;
          readValue(skipped);
        }
      }
    }
    if (!error_ && (generic ? generic->isDynamic() : traits->isDynamic())) {
      for (;;) {
        Text name = readStringBody();
        if (error_ || name.size() == 0) break;
        if (!charge(sizeof(Text) * 2 + sizeof(TavoValue) * 2)) break;
        bool taken = generic ? static_cast<GenericObject*>(object)->readDynamicMember(*this, std::move(name))
                             : object->readDynamicMember(*this, name.c_str());
        if (!taken && !error_) {
          TavoValue skipped;
          readValue(skipped);
        }
        if (error_) break;
      }
    }
    if (error_) return false;
    // Read again from its body, it would be the same object and register nothing: its class
    // came by reference and its members brought no string and hold no other value.
    forgettable_ = plain && (h & 3) == 1 && !generic->isDynamic() ? object : nullptr;
    forgettableBody_ = body;
    out = object;
    return true;
  }
}

NativeObject* NativeObjectInput::rereadObject(const uint8_t* body, uint32_t size, uint32_t index) {
  DecodeState& s = state();
  const uint8_t* window = window_;
  const uint32_t windowSize = windowSize_;
  const bool pending = pending_;
  const uint8_t marker = marker_;
  const uint32_t depth = s.depth;
  RefGroup* open = s.open;
  RCObj* stack[kMaxNestingDepth];
  std::copy(s.stack, s.stack + depth, stack);
  // The object holds no other value, so it cannot take part in a cycle: it is read as if at
  // the top, where the nesting bound and the open group of the reader that refers to it do
  // not apply.
  s.depth = 0;
  s.open = nullptr;
  window_ = body;
  windowSize_ = size;
  pending_ = false;
  rereadIndex_ = index;
  NativeObject* object = nullptr;
  const bool ok = guarded(object, [&] { return readObjectBody(object); });
  rereadIndex_ = -1;
  window_ = window;
  windowSize_ = windowSize;
  pending_ = pending;
  marker_ = marker;
  std::copy(stack, stack + depth, s.stack);
  s.depth = depth;
  s.open = open;
  return ok ? object : nullptr;
}

bool NativeObjectInput::readValue(TavoValue& out) {
  return guarded(out, [&] {
    out.clear();
    uint8_t m;
    if (!peekMarker(m)) return false;
    out.setKind(m);
    if (m > kLastMarker) {
      consumeMarker();
      fail(kErrorFormat);
      return false;
    }
    // A usage item is an object whose members are strings and integers: those three take
    // direct branches ahead of the general dispatch.
    if (m == kMarkerString) {
      consumeMarker();
      Text t = readStringBody();
      if (error_) return false;
      out.fillText(std::move(t));
      return true;
    }
    if (m == kMarkerObject) {
      NativeObject* o;
      consumeMarker();
      if (!readObjectBody(o)) return false;
      out.fillObject(m, o);
      return true;
    }
    bool ok = false;
    switch (m) {
      case kMarkerUndefined:
      case kMarkerNull:
        consumeMarker();
        ok = true;
        break;
      case kMarkerFalse:
      case kMarkerTrue: {
        bool b;
        ok = readBoolean(b);
        out = TavoValue::Boolean(b);
        break;
      }
      case kMarkerInteger: {
        consumeMarker();
        uint32_t u = readU29();
        ok = error_ == kErrorNone;
        if (ok) out = TavoValue::Integer((u & 0x10000000u) ? static_cast<int32_t>(u) - 0x20000000 : static_cast<int32_t>(u));
        break;
      }
      case kMarkerDouble: {
        double d;
        ok = readDouble(d);
        out = TavoValue::Double(d);
        break;
      }
      case kMarkerXmlLegacy:
      case kMarkerXml: {
        TavoXML* x;
        ok = readXML(x);
        if (ok) out.adoptObject(m, x);
        break;
      }
      case kMarkerDate: {
        TavoDate* d;
        ok = readDate(d);
        if (ok) out.adoptObject(m, d);
        break;
      }
      case kMarkerArray: {
        TavoArray* a;
        ok = readArray(a);
        if (ok) out.adoptObject(m, a);
        break;
      }
      case kMarkerByteArray: {
        TavoBuffer* b;
        ok = readByteArray(b);
        if (ok) out.adoptObject(m, b);
        break;
      }
      case kMarkerIntVector: {
        TavoIntVector* v;
        ok = readIntVector(v);
        if (ok) out.adoptObject(m, v);
        break;
      }
      case kMarkerUintVector: {
        TavoUintVector* v;
        ok = readUintVector(v);
        if (ok) out.adoptObject(m, v);
        break;
      }
      case kMarkerDoubleVector: {
        TavoDoubleVector* v;
        ok = readDoubleVector(v);
        if (ok) out.adoptObject(m, v);
        break;
      }
      case kMarkerValueVector: {
        TavoValueVector* v;
        ok = readValueVector(v);
        if (ok) out.adoptObject(m, v);
        break;
      }
      case kMarkerDictionary: {
        TavoDictionary* d;
        ok = readDictionary(d);
        if (ok) out.adoptObject(m, d);
        break;
      }
      default:
        break;
    }
    return ok;
  });
}

}  // namespace NativeTavo
