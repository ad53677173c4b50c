// The value writers of NativeObjectOutput, and transcoding from an input to an output.
#include <cstring>

#include "feedback/tavo/io.h"
#include "feedback/tavo/objects.h"
#include "feedback/tavo/reference_tables.h"
#include "feedback/tavo/transcode.h"
#include "feedback/tavo/values.h"

namespace NativeTavo {

// Copies up to count values from in to out and returns how many were copied. It stops early when
// the input runs out, when it meets a marker beyond kLastMarker, after a read error, or when the
// budget refuses a charge. When owner is given, any growth of owner->allocatedBytes() is charged
// to the input after each value. For example, an owner at 64 bytes before a value and 80 bytes
// after it is charged 16. A value whose charge fails is not counted.
int32_t Transcode(NativeObjectInput& in, NativeObjectOutput& out, int32_t count, const TavoArray* owner) {
  int32_t copied = 0;
  // The baseline is the owner's allocation before copying starts, so bytes already held are never
  // charged.
  size_t charged = owner ? owner->allocatedBytes() : 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t m;
    if (!in.peekMarker(m)) break;
    // An unknown marker is consumed before failing, so the input position moves past it.
    if (m > kLastMarker) {
      in.consumeMarker();
      in.fail(kErrorFormat);
      break;
    }
    switch (m) {
      case kMarkerUndefined:
      // Undefined is copied as null, so stored copies never hold undefined.
      case kMarkerNull:
        in.consumeMarker();
        out.writeNull();
        break;
      case kMarkerFalse:
      case kMarkerTrue:
        in.consumeMarker();
        out.writeBoolean(m == kMarkerTrue);
        break;
      case kMarkerInteger: {
        int32_t v;
        // readInteger consumes the marker itself; unlike the double case, this path makes no
        // consumeMarker call.
        if (in.readInteger(v)) out.writeInteger(v);
        break;
      }
      case kMarkerDouble:
        in.consumeMarker();
        out.writeDouble(in.readRawDouble());
        break;
      case kMarkerString: {
        Text t;
        if (in.readString(t)) out.writeString(t);
        break;
      }
      default: {
        // Every other kind is read with its reader and written with its writer.
        TavoValue v;
        if (in.readValue(v)) out.writeValue(v);
        break;
      }
    }
    if (in.error()) break;
    // The copy takes storage bytes and, for strings and values, table entries.
    if (owner) {
      size_t now = owner->allocatedBytes();
      // An allocation that shrank or stayed the same is not charged. charged still follows the new
      // figure, so only later growth is billed.
      bool ok = now <= charged || in.charge(now - charged);
      charged = now;
      if (!ok) break;
    }
    ++copied;
  }
  return copied;
}

namespace {
// Pairs beginValue with endValue(false) for scalar writers. The string and reference-typed writers
// pass true instead.
void CompleteScalar(NativeObjectOutput& out) {
  out.beginValue();
  out.endValue(false);
}
}  // namespace

// Writes the marker. It then either writes a reference (index * 2, low bit clear) and returns
// false so the caller skips the body, or registers the value and returns true. Without a table it
// always returns true, and every occurrence is written inline. Registration happens before the
// caller writes the body.
bool NativeObjectOutput::writeHeaderOrReference(uint8_t marker, RCObj* value) {
  writeMarker(marker);
  IReferenceTable* t = table();
  if (!t) return true;
  int32_t index = t->findObject(value);
  if (index >= 0) {
    writeU29(static_cast<uint32_t>(index) * 2);
    return false;
  }
  t->addObject(value);
  return true;
}

void NativeObjectOutput::writeUndefined() {
  writeMarker(kMarkerUndefined);
  CompleteScalar(*this);
}

void NativeObjectOutput::writeNull() {
  writeMarker(kMarkerNull);
  CompleteScalar(*this);
}

void NativeObjectOutput::writeBoolean(bool value) {
  writeMarker(value ? kMarkerTrue : kMarkerFalse);
  CompleteScalar(*this);
}

void NativeObjectOutput::writeInteger(int32_t value) {
  // The unsigned add wraps. Small negatives such as -1 (0xFFFFFFFF + 0x10000000 = 0x0FFFFFFF) land
  // in range, while large magnitudes of either sign exceed kMaxU29 and are written as doubles
  // instead.
  if (static_cast<uint32_t>(value) + 0x10000000u <= kMaxU29) {
    writeMarker(kMarkerInteger);
    writeU29(static_cast<uint32_t>(value) & kMaxU29);
    CompleteScalar(*this);
  } else {
    writeDouble(static_cast<double>(value));
  }
}

void NativeObjectOutput::writeDouble(double value) {
  writeMarker(kMarkerDouble);
  writeRawDouble(value);
  CompleteScalar(*this);
}

void NativeObjectOutput::writeString(const char* text) {
  if (!text) {
    writeNull();
    return;
  }
  beginValue();
  writeMarker(kMarkerString);
  writeStringBody(text);
  endValue(true);
}

void NativeObjectOutput::writeString(const Text& text) {
  if (text.null()) {
    writeNull();
    return;
  }
  beginValue();
  writeMarker(kMarkerString);
  writeStringBody(text);
  endValue(true);
}

// Past kMaxWriteDepth, the container is replaced by a null and truncated_ is set. Container
// writers call this before beginValue, so the null stands in for the whole nested value.
bool NativeObjectOutput::tooDeep() {
  if (depth_ < kMaxWriteDepth) return false;
  truncated_ = true;
  writeNull();
  return true;
}

void NativeObjectOutput::writeXML(TavoXML* xml) {
  if (!xml) return writeNull();
  beginValue();
  if (writeHeaderOrReference(xml->legacy() ? kMarkerXmlLegacy : kMarkerXml, xml)) {
    // The inline header is length * 2 + 1. For example, 4 bytes of text give 9, with the low bit
    // marking an inline body.
    writeU29(xml->length() * 2 + 1);
    write(xml->text(), xml->length());
  }
  endValue(true);
}

void NativeObjectOutput::writeDate(TavoDate* date) {
  if (!date) return writeNull();
  beginValue();
  if (writeHeaderOrReference(kMarkerDate, date)) {
    // A date has no length, so its header is just the inline bit, followed by the raw double.
    writeU29(1);
    writeRawDouble(date->time);
  }
  endValue(true);
}

void NativeObjectOutput::writeByteArray(TavoBuffer* bytes) {
  if (!bytes) return writeNull();
  beginValue();
  if (writeHeaderOrReference(kMarkerByteArray, bytes)) {
    writeU29(bytes->length() * 2 + 1);
    write(bytes->data(), bytes->length());
  }
  endValue(true);
}

namespace {

// Writes v most significant byte first. For example, int32 -2 becomes FF FF FF FE. Doubles are
// handled through their 64-bit pattern, and 4-byte types through a 32-bit pattern.
template <class T>
void WriteElement(NativeObjectOutput& out, T v) {
  uint8_t b[sizeof(T)];
  uint64_t bits = 0;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&bits, &v, 8);
  } else {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    bits = u;
  }
  for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
  out.write(b, sizeof b);
}

template <class T>
void WriteScalarVector(NativeObjectOutput& out, bool header, TavoTypedArray<T>* v) {
  // A false header means a reference was written, and no body follows.
  if (!header) return;
  out.writeU29(v->length() * 2 + 1);
  uint8_t fixed = v->fixed() ? 1 : 0;
  out.write(&fixed, 1);
  for (uint32_t i = 0; i < v->length(); ++i) WriteElement<T>(out, v->get(i));
}

}  // namespace

void NativeObjectOutput::writeIntVector(TavoIntVector* v) {
  if (!v) return writeNull();
  beginValue();
  WriteScalarVector(*this, writeHeaderOrReference(kMarkerIntVector, v), v);
  endValue(true);
}

void NativeObjectOutput::writeUintVector(TavoUintVector* v) {
  if (!v) return writeNull();
  beginValue();
  WriteScalarVector(*this, writeHeaderOrReference(kMarkerUintVector, v), v);
  endValue(true);
}

void NativeObjectOutput::writeDoubleVector(TavoDoubleVector* v) {
  if (!v) return writeNull();
  beginValue();
  WriteScalarVector(*this, writeHeaderOrReference(kMarkerDoubleVector, v), v);
  endValue(true);
}

namespace {

// Re-encodes count values stored in an array's buffer (read back through the array's tables).
void CopyStored(TavoArray* array, const TavoBuffer* buffer, NativeObjectOutput& out, int32_t count) {
  if (!buffer || count <= 0) return;
  // The temporary buffer reads with the array's context, so references in the stored bytes resolve
  // against the array's own tables. No owner is passed, so this copy is not charged.
  TavoBuffer in(buffer->data(), buffer->length(), array->context());
  Transcode(in, out, count);
}

}  // namespace

void NativeObjectOutput::writeValueVector(TavoValueVector* v) {
  if (!v) return writeNull();
  if (tooDeep()) return;
  beginValue();
  if (writeHeaderOrReference(kMarkerValueVector, v)) {
    writeU29(v->length() * 2 + 1);
    uint8_t fixed = v->fixed() ? 1 : 0;
    write(&fixed, 1);
    writeStringBody(v->typeName());
    for (uint32_t i = 0; i < v->length(); ++i) {
      TavoArray* box = v->get(i);
      // A box normally holds one stored value.
      if (box && box->denseBuffer()) {
        CopyStored(box, box->denseBuffer(), *this, 1);
      } else {
        writeNull();  // a box whose value never arrived
      }
    }
  }
  endValue(true);
}

void NativeObjectOutput::writeDictionary(TavoDictionary* d) {
  if (!d) return writeNull();
  if (tooDeep()) return;
  beginValue();
  if (writeHeaderOrReference(kMarkerDictionary, d)) {
    // Header is size * 2 + 1, followed by one byte for the weak-keys flag; the entries themselves
    // are written by the dictionary.
    writeU29(d->size() * 2 + 1);
    uint8_t weak = d->weakKeys() ? 1 : 0;
    write(&weak, 1);
    d->writeEntries(*this);
  }
  endValue(true);
}

void NativeObjectOutput::writeArray(TavoArray* a) {
  if (!a) return writeNull();
  if (tooDeep()) return;
  beginValue();
  if (writeHeaderOrReference(kMarkerArray, a)) {
    writeU29(static_cast<uint32_t>(a->denseCount()) * 2 + 1);
    // Associative pairs are re-read from their stored bytes: each key string is followed by one
    // transcoded value. The loop ends when the bytes run out or a read fails.
    if (const TavoBuffer* assoc = a->associativeBuffer()) {
      TavoBuffer in(assoc->data(), assoc->length(), a->context());
      while (in.available() && !in.error()) {
        Text key;
        if (!in.readString(key)) break;
        writeStringBody(key);
        Transcode(in, *this, 1);
      }
    }
    // The empty name ends the associative part before the dense values.
    writeStringBody("");
    CopyStored(a, a->denseBuffer(), *this, a->denseCount());
  }
  endValue(true);
}

void NativeObjectOutput::writeObject(NativeObject* o) {
  if (!o) return writeNull();
  if (tooDeep()) return;
  beginValue();
  writeMarker(kMarkerObject);
  IReferenceTable* t = table();
  bool inlineBody = true;
  if (t) {
    // Objects marked notReferenceable are never looked up, so they are written inline every time.
    int32_t index = o->notReferenceable() ? -1 : t->findObject(o);
    if (index >= 0) {
      writeU29(static_cast<uint32_t>(index) * 2);
      inlineBody = false;
    } else if (o->notReferenceable()) {
      // An index is used up without registering the object, so it is never found later.
      t->skipObjectIndex();
    } else {
      t->addObject(o);
      // The table knows the object by its address from now on: the decoder must not give
      // that address to another object of the class.
      if (NativeClassInfo* info = o->classInfo(); info && info->asGeneric()) info->asGeneric()->keepInstances();
    }
  }
  if (inlineBody) {
    NativeClassInfo* info = o->classInfo();
    // Classes marked alwaysInline never reuse traits. They use up a traits index instead of
    // registering one.
    int32_t traitsIndex = (t && !info->alwaysInline()) ? t->findTraits(info) : -1;
    if (traitsIndex >= 0) {
      // A traits reference is written as index * 4 + 1. For example, traits index 2 gives 9.
      writeU29(static_cast<uint32_t>(traitsIndex) * 4 + 1);
    } else {
      if (t) {
        if (info->alwaysInline()) t->skipTraitsIndex(); else t->addTraits(info);
      }
      auto count = static_cast<uint32_t>(info->sealedMemberCount());
      // Inline traits header: each sealed member adds 16 and a dynamic class adds 8, on top of 3.
      // For example, two sealed members in a dynamic class give 2 * 16 + 8 + 3 = 43.
      writeU29(count * 16 + (info->isDynamic() ? 8u : 0u) + 3);
      // The decoder's own class hands out its shared texts, which the table keeps uncopied.
      if (GenericObjectClassInfo* generic = info->asGeneric()) {
        writeStringBody(generic->classNameText());
        for (uint32_t i = 0; i < count; ++i) writeStringBody(generic->sealedMemberText(static_cast<int32_t>(i)));
      } else {
        writeStringBody(info->className());
        for (uint32_t i = 0; i < count; ++i) writeStringBody(info->sealedMemberName(static_cast<int32_t>(i)));
      }
    }
    o->writeSealedValues(*this);
    if (info->isDynamic()) {
      // Generic objects supply their dynamic members directly. Other objects go through their
      // iterator, if they return one.
      if (info->asGeneric() && o->valueKind() == ValueKind::kObject && dynamic_cast<GenericObject*>(o)) {
        if (DynamicMembers* members = static_cast<GenericObject*>(o)->dynamicMembers()) {
          for (uint32_t i = 0; i < members->count(); ++i) {
            writeStringBody(members->nameText(i));
            writeValue(members->value(i));
          }
        }
      } else if (IDynamicPropertyIterator* it = o->dynamicProperties()) {
        while (const char* name = it->nextName()) {
          writeStringBody(name);
          it->writeCurrentValue(*this);
        }
      }
      // The empty name ends the dynamic members.
      writeStringBody("");
    }
  }
  endValue(true);
}

// Sends each value kind to its writer. Undefined, and any kind not listed, go out as null.
void NativeObjectOutput::writeValue(const TavoValue& v) {
  switch (v.kind()) {
    case kMarkerUndefined:
    case kMarkerNull: return writeNull();
    case kMarkerString: return writeString(v.sharedText());
    case kMarkerFalse:
    case kMarkerTrue: return writeBoolean(v.boolean());
    case kMarkerInteger: return writeInteger(v.integer());
    case kMarkerDouble: return writeDouble(v.number());
    case kMarkerXmlLegacy:
    case kMarkerXml: return writeXML(v.as<TavoXML>());
    case kMarkerDate: return writeDate(v.as<TavoDate>());
    case kMarkerArray: return writeArray(v.as<TavoArray>());
    case kMarkerObject: return writeObject(v.as<NativeObject>());
    case kMarkerByteArray: return writeByteArray(v.as<TavoBuffer>());
    case kMarkerIntVector: return writeIntVector(v.as<TavoIntVector>());
    case kMarkerUintVector: return writeUintVector(v.as<TavoUintVector>());
    case kMarkerDoubleVector: return writeDoubleVector(v.as<TavoDoubleVector>());
    case kMarkerValueVector: return writeValueVector(v.as<TavoValueVector>());
    case kMarkerDictionary: return writeDictionary(v.as<TavoDictionary>());
    default: return writeNull();
  }
}

}  // namespace NativeTavo
