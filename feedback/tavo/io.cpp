/*
 * Reads and writes the stream's primitives: markers, 29-bit variable-length integers, big-endian
 * doubles and strings that are either inline or a reference by index into the string table. Input
 * keeps a single pending marker, a contiguous window that the fast paths consume byte by byte, a
 * lazily created decode state holding the container stack, the open cycle group and a byte budget,
 * and a sticky error set by fail. DataInputBuffer feeds input from a ring buffer or from borrowed
 * bytes, and TavoBuffer is one growable buffer used for both directions.
 */
#include "feedback/tavo/io.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "feedback/tavo/reference_tables.h"

namespace NativeTavo {

const char* ErrorStateName(int32_t error) {
  switch (error) {
    case kErrorNone: return "none";
    case kErrorFormat: return "format";
    case kErrorEndOfData: return "end of data";
    case kErrorResource: return "resource";
    default: return "unknown";
  }
}

// ---- NativeObjectInput: primitives ----------------------------------------------------------

NativeObjectInput::~NativeObjectInput() = default;

// A marker is read once and latched in marker_ until expectMarker consumes it, so repeated peeks
// return the same byte. After any error, every peek yields 0xFF and false.
bool NativeObjectInput::peekMarkerSlow(uint8_t& marker) {
  if (error_) {
    marker = 0xFF;
    return false;
  }
  if (!pending_) {
    uint8_t b = 0xFF;
    // The window is tried first. Once it is empty and cannot be refilled, a one-byte read is the
    // fallback.
    if (windowSize_ || refillWindow()) {
      --windowSize_;
      b = *window_++;
    } else if (available() == 0 || read(&b, 1) != 1) {
      fail(kErrorEndOfData);
      marker = 0xFF;
      return false;
    }
    marker_ = b;
    pending_ = true;
  }
  marker = marker_;
  return true;
}

// The peeked marker is consumed even when it is not in the accepted list, and that case sets a
// format error.
bool NativeObjectInput::expectMarker(std::initializer_list<uint8_t> accepted, uint8_t* seen) {
  uint8_t m;
  bool ok = peekMarker(m);
  if (seen) *seen = m;
  if (!ok) return false;
  pending_ = false;
  if (std::find(accepted.begin(), accepted.end(), m) == accepted.end()) {
    fail(kErrorFormat);
    return false;
  }
  return true;
}

uint8_t NativeObjectInput::readByteSlow() {
  uint8_t b;
  if (read(&b, 1) != 1) {
    fail(kErrorEndOfData);
    return 0xFF;
  }
  return b;
}

// The first three bytes carry 7 bits each behind a continuation flag, and a fourth byte carries a
// full 8 bits, giving 29 bits in all. For example, 0x82 0x2C decodes to (2 << 7) | 44 = 300. Any
// read error returns 0.
uint32_t NativeObjectInput::readU29Slow() {
  uint32_t b1 = readByte();
  if (error_) return 0;
  if (!(b1 & 0x80)) return b1;
  uint32_t b2 = readByte();
  if (error_) return 0;
  if (!(b2 & 0x80)) return ((b1 & 0x7F) << 7) | b2;
  uint32_t b3 = readByte();
  if (error_) return 0;
  if (!(b3 & 0x80)) return ((b1 & 0x7F) << 14) | ((b2 & 0x7F) << 7) | b3;
  uint32_t b4 = readByte();
  if (error_) return 0;
  return ((b1 & 0x7F) << 22) | ((b2 & 0x7F) << 15) | ((b3 & 0x7F) << 8) | b4;
}

double NativeObjectInput::readRawDouble() {
  // Checking the length first means a short stream fails without consuming a partial double.
  if (available() < 8) {
    fail(kErrorEndOfData);
    return -1.0;
  }
  uint8_t b[8];
  if (read(b, 8) != 8) {
    fail(kErrorEndOfData);
    return -1.0;
  }
  uint64_t bits = 0;
  // Bytes are assembled most significant first (big-endian) and then reinterpreted as the double's
  // bit pattern.
  for (uint8_t x : b) bits = (bits << 8) | x;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The low bit of the handle tells the two forms apart. An even handle is a string-table reference
// whose index is h >> 1, so 0x04 means index 2. An odd handle gives an inline length of h >> 1, so
// 0x07 means 3 bytes follow.
Text NativeObjectInput::readStringBody() {
  uint32_t h = readU29();
  if (error_) return Text();
  IReferenceLookup* table = lookup();
  if (!(h & 1)) {
    // When the table stores string blocks, a reference shares the stored block instead of looking
    // up a text.
    if (table && table->stringBlocks()) {
      void* block = table->stringBlock(h >> 1);
      if (!block) fail(kErrorFormat);
      return Text::Share(block);
    }
    Text t = table ? table->getString(h >> 1) : Text();
    if (t.null()) fail(kErrorFormat);
    return t;
  }
  uint32_t n = h >> 1;
  if (n == 0) return Text::Make("", 0);  // never registered, never referenced
  // The length is checked against the bytes available before anything is allocated, so a large
  // declared length cannot reserve memory the stream does not hold.
  if (available() < n) {
    fail(kErrorEndOfData);
    return Text();
  }
  // Read straight into the text's block: a long string is held once, not copied.
  Text t = Text::Fill(n, [&](char* dst) { return read(dst, n) == n; });
  if (t.null()) {
    fail(kErrorEndOfData);
    return t;
  }
  // Each non-empty inline text is registered as it is read, and the table's returned Text replaces
  // the one just filled.
  if (table) t = table->addInlineText(std::move(t));
  return t;
}

// ---- decode stack and cycle groups ----------------------------------------------------------

NativeObjectInput::DecodeState& NativeObjectInput::state() {
  // The stack, group and budget are allocated only when first needed, so a decode that never calls
  // them pays nothing for them.
  if (!state_) state_ = std::make_unique<DecodeState>();
  return *state_;
}

bool NativeObjectInput::pushSlow(RCObj* container) {
  DecodeState& s = state();
  // Going deeper than kMaxNestingDepth is treated as a format error rather than a resource error.
  if (s.depth >= static_cast<uint32_t>(kMaxNestingDepth)) {
    fail(kErrorFormat);
    return false;
  }
  s.stack[s.depth++] = container;
  return true;
}

// The caller must ensure that a group is open.
void NativeObjectInput::closeGroup() {
  state_->open->close();
  state_->open = nullptr;
}

void NativeObjectInput::cycleCheck(RCObj* value) {
  // A value is joined to a group only when it is a container still on the decode stack (a
  // reference back to an ancestor) or is already in the open group.
  if (!state_ || state_->depth == 0) return;
  RCObj** bottom = state_->stack;
  RCObj** top = bottom + state_->depth;
  // A value of the open group that is no longer on the stack counts too: a container that
  // refers to it while the group is open takes an uncounted reference, so it must belong to
  // the group and die with it rather than outlive the value it points to.
  bool inOpenGroup = state_->open && value->group() == state_->open;
  if (!inOpenGroup && std::find(bottom, top, value) == top) return;
  // The first cycle opens a group that the decode state owns from then on, through the raw
  // pointer, until closeGroup.
  if (!state_->open) {
    auto group = std::make_unique<RefGroup>();
    CycleJoin(group.get(), value);
    state_->open = group.release();
  }
  // Every ungrouped container on the stack, from the top down, joins the open group, because each
  // one lies on the path that leads back to the referenced value.
  for (RCObj** it = top; it != bottom;) {
    --it;
    if (!(*it)->group()) CycleJoin(state_->open, *it);
  }
}

bool NativeObjectInput::chargeSlow(uint64_t bytes) {
  DecodeState& s = state();
  // The budget is fixed at the first charge from the bytes still available plus 16, with
  // kMinDecodeBudget as a floor.
  if (s.budget == 0) {
    s.budget = std::max<uint64_t>(kMinDecodeBudget, kBudgetPerInputByte * (uint64_t{available()} + 16));
  }
  // Charges only accumulate. Once they exceed the budget, the decode fails with kErrorResource and
  // every later charge fails as well.
  s.charged += bytes;
  if (s.charged > s.budget) {
    fail(kErrorResource);
    return false;
  }
  return true;
}

// ---- NativeObjectOutput: primitives ---------------------------------------------------------

IReferenceTable* NativeObjectOutput::table() const { return context_ ? context_->table : nullptr; }

void NativeObjectOutput::writeU29(uint32_t v) {
  // Bits above 29 are dropped. For example, 300 falls in the two-byte range and is written as 0x82
  // 0x2C, matching readU29Slow.
  v &= kMaxU29;
  uint8_t b[4];
  uint32_t n;
  if (v < 0x80) {
    b[0] = static_cast<uint8_t>(v);
    n = 1;
  } else if (v < 0x4000) {
    b[0] = static_cast<uint8_t>((v >> 7) | 0x80);
    b[1] = static_cast<uint8_t>(v & 0x7F);
    n = 2;
  } else if (v < 0x200000) {
    b[0] = static_cast<uint8_t>((v >> 14) | 0x80);
    b[1] = static_cast<uint8_t>(((v >> 7) & 0x7F) | 0x80);
    b[2] = static_cast<uint8_t>(v & 0x7F);
    n = 3;
  } else {
    // In the four-byte form, the last byte carries 8 bits, so the first three carry bits 28 to 8
    // in 7-bit groups.
    b[0] = static_cast<uint8_t>((v >> 22) | 0x80);
    b[1] = static_cast<uint8_t>(((v >> 15) & 0x7F) | 0x80);
    b[2] = static_cast<uint8_t>(((v >> 8) & 0x7F) | 0x80);
    b[3] = static_cast<uint8_t>(v & 0xFF);
    n = 4;
  }
  write(b, n);
}

void NativeObjectOutput::writeRawDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
  write(b, 8);
}

void NativeObjectOutput::writeStringBody(const Text& text) {
  // An empty text is written as inline length 0 and is never registered, just as the reader never
  // registers one.
  if (text.size() == 0) {
    writeU29(1);
    return;
  }
  // The length is capped so that n * 2 + 1 still fits in 29 bits.
  uint32_t n = std::min<uint32_t>(text.size(), kMaxU29 >> 1);
  if (IReferenceTable* t = table()) {
    // The table may keep the shared text itself: no copy per use, however long the text.
    int32_t i = t->findText(text);
    if (i >= 0) {
      // A text that is already in the table goes out as an even handle, which is twice its index.
      writeU29(static_cast<uint32_t>(i) * 2);
      return;
    }
    t->addString(text.c_str(), n);
  }
  // An odd handle carries the inline length: 3 bytes are written as 0x07 followed by the text.
  writeU29(n * 2 + 1);
  write(text.c_str(), n);
}

void NativeObjectOutput::writeStringBody(const char* text) {
  if (!text || !*text) {
    writeU29(1);
    return;
  }
  auto n = static_cast<uint32_t>(std::min<size_t>(std::strlen(text), kMaxU29 >> 1));
  if (IReferenceTable* t = table()) {
    int32_t i = t->findString(text);
    if (i >= 0) {
      writeU29(static_cast<uint32_t>(i) * 2);
      return;
    }
    t->addString(text, n);
  }
  writeU29(n * 2 + 1);
  write(text, n);
}

void NativeObjectOutput::endValue(bool notify) {
  // Only the outermost value's completion counts as written and may notify. Nested values just
  // unwind the depth.
  --depth_;
  if (depth_ == 0) {
    ++valuesWritten_;
    if (notify) valueCompleted();
  }
}

// ---- DataInputBuffer ------------------------------------------------------------------------

DataInputBuffer::DataInputBuffer(uint32_t capacity, NativeTavoContext* context)
    : NativeObjectInput(context), capacity_(capacity), storage_(capacity ? new uint8_t[capacity] : nullptr) {}

// The whole stream is the window from the start: the readers take it byte by byte.
DataInputBuffer::DataInputBuffer(const uint8_t* borrowed, uint32_t size, NativeTavoContext* context)
    : NativeObjectInput(context), capacity_(0), consumed_(size) {
  // With no storage and capacity 0, append accepts nothing and refillWindow never succeeds, so
  // only these bytes are ever read.
  window_ = borrowed;
  windowSize_ = size;
}

uint32_t DataInputBuffer::append(const void* source, uint32_t count) {
  if (!storage_) return 0;  // no capacity, or borrowed bytes
  // Window bytes still occupy their storage.
  uint32_t accepted = std::min(count, capacity_ - unread_ - windowSize_);
  auto* src = static_cast<const uint8_t*>(source);
  uint32_t first = std::min(accepted, capacity_ - writePos_);
  if (first) std::memcpy(storage_.get() + writePos_, src, first);
  // A write that reaches the end of storage wraps to the start. With capacity 8, writePos 6 and 4
  // bytes, 2 go to slots 6 and 7 and 2 go to slots 0 and 1, leaving writePos at 2.
  if (accepted > first) std::memcpy(storage_.get(), src + first, accepted - first);
  writePos_ += accepted;
  if (writePos_ >= capacity_) writePos_ -= capacity_;
  unread_ += accepted;
  return accepted;
}

// The window is the contiguous run of unread bytes up to the end of storage; it moves out of
// the ring's unread count as a whole and is consumed byte by byte by the base class.
bool DataInputBuffer::refillWindow() {
  if (unread_ == 0) return false;
  // The window stops at the end of storage, so after a wrap the rest becomes the next window.
  // Bytes are counted as consumed when they enter the window.
  uint32_t run = std::min(unread_, capacity_ - readPos_);
  window_ = storage_.get() + readPos_;
  windowSize_ = run;
  readPos_ += run;
  if (readPos_ >= capacity_) readPos_ -= capacity_;
  unread_ -= run;
  consumed_ += run;
  return true;
}

uint32_t DataInputBuffer::read(void* destination, uint32_t count) {
  // A read is all or nothing: asking for more than the window and ring hold returns 0 and consumes
  // nothing.
  if (count == 0 || count > unread_ + windowSize_) return 0;
  auto* dst = static_cast<uint8_t*>(destination);
  uint32_t fromWindow = std::min(count, windowSize_);
  if (fromWindow) {
    std::memcpy(dst, window_, fromWindow);
    window_ += fromWindow;
    windowSize_ -= fromWindow;
    dst += fromWindow;
    count -= fromWindow;
    if (count == 0) return fromWindow;
  }
  {
    // The ring part starts right after the window, because readPos_ already moved past the
    // window's bytes when it was filled.
    uint32_t first = std::min(count, capacity_ - readPos_);
    std::memcpy(dst, storage_.get() + readPos_, first);
    if (count > first) std::memcpy(dst + first, storage_.get(), count - first);
  }
  readPos_ += count;
  if (readPos_ >= capacity_) readPos_ -= capacity_;
  unread_ -= count;
  consumed_ += count;
  return fromWindow + count;
}

// ---- TavoBuffer -----------------------------------------------------------------------------

TavoBuffer::TavoBuffer(NativeTavoContext* context) : NativeObjectInput(context), NativeObjectOutput(context) {}

// A borrowed buffer is never enlarged or freed, so any write past its length is dropped.
TavoBuffer::TavoBuffer(const uint8_t* borrowed, uint32_t length, NativeTavoContext* context)
    : NativeObjectInput(context),
      NativeObjectOutput(context),
      length_(length),
      capacity_(length),
      storage_(const_cast<uint8_t*>(borrowed)),
      owns_(false) {}

TavoBuffer::~TavoBuffer() {
  if (owns_) delete[] storage_;
}

void TavoBuffer::write(const void* source, uint32_t count) {
  uint64_t end = uint64_t{writePos_} + count;
  // The buffer is enlarged even when the write would exactly fill it. The new size is at least
  // double plus two, or the requested end if that is larger.
  if (end >= capacity_ && owns_) {
    uint64_t want = std::max<uint64_t>(2 * uint64_t{capacity_} + 2, end);
    if (want <= 0xFFFFFFFFu) {
      auto* fresh = new (std::nothrow) uint8_t[want];
      if (fresh) {
        if (length_) std::memcpy(fresh, storage_, length_);
        delete[] storage_;
        storage_ = fresh;
        capacity_ = static_cast<uint32_t>(want);
      }
    }
  }
  // If enlarging failed but the bytes still fit, they are written anyway. Otherwise the position
  // does not move and dropped_ records the loss.
  if (end <= capacity_) {
    if (count) std::memcpy(storage_ + writePos_, source, count);
    writePos_ = static_cast<uint32_t>(end);
    if (writePos_ > length_) length_ = writePos_;
  } else {
    dropped_ = true;  // the storage could not be enlarged; the bytes are lost
  }
}

void TavoBuffer::reserve(uint32_t count) {
  uint64_t end = uint64_t{writePos_} + count;
  // Does nothing for borrowed storage, for sizes beyond 32 bits or when the capacity already
  // suffices. A failed allocation is also ignored.
  if (!owns_ || end <= capacity_ || end > 0xFFFFFFFFu) return;
  // One byte more than asked: write() enlarges a buffer that it would fill exactly.
  auto* fresh = new (std::nothrow) uint8_t[end + 1];
  if (!fresh) return;
  if (length_) std::memcpy(fresh, storage_, length_);
  delete[] storage_;
  storage_ = fresh;
  capacity_ = static_cast<uint32_t>(end + 1);
}

uint32_t TavoBuffer::read(void* destination, uint32_t count) {
  if (count == 0) return 0;
  // Unlike DataInputBuffer::read, this may return fewer bytes than asked, up to what remains of
  // length_.
  uint32_t n = std::min(count, length_ - readPos_);
  if (n) std::memcpy(destination, storage_ + readPos_, n);
  readPos_ += n;
  return n;
}

}  // namespace NativeTavo
