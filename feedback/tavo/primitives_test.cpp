/*
 * Tests the primitive readers and writers of the encoding: U29 variable-length integers, integers
 * with a double fallback, raw doubles, string bodies and their reference table, marker checks, and
 * the two buffer classes. Most reading tests wrap raw bytes in an InputFixture and then check
 * three things: the value read, the sticky error code, and how many bytes remain. Writing tests
 * encode a value with TavoBuffer, compare the bytes exactly, and in the U29 case read them back.
 */
#include <gtest/gtest.h>

#include <climits>

#include "feedback/tavo/test_support.h"

namespace NativeTavo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Decoded;
using testing::DoubleBytes;
using testing::Str;

// Members are built in declaration order, so table and lookup exist before context takes their
// addresses, and context exists before in takes it.
struct InputFixture {
  // The input buffer's capacity equals the byte count, so the append in the body takes every byte.
  explicit InputFixture(const Bytes& bytes) : context(&table, &lookup), in(static_cast<uint32_t>(bytes.size()), &context) {
    in.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  ReferenceTable table;
  ReferenceLookup lookup;
  NativeTavoContext context;
  DataInputBuffer in;
};

// The first three bytes carry 7 bits each after a continuation bit, and a fourth byte carries all
// 8. For 80 C0 80 00 the bits are 0, 0x40 and 0, then 0x00 as eight bits, so 0x40 << 15 =
// 0x200000.
TEST(TavoU29, ReadsTheTableOfExamples) {
  struct Case { Bytes bytes; uint32_t value; } cases[] = {
      {{0x7F}, 127},
      {{0x81, 0x00}, 128},
      {{0xFF, 0x7F}, 16383},
      {{0x80, 0xC0, 0x80, 0x00}, 0x200000},
      {{0x80, 0x80, 0x80, 0x80}, 128},  // the fourth byte's top bit is data
      {{0xFF, 0xFF, 0xFF, 0xFF}, 536870911},
  };
  for (const Case& c : cases) {
    InputFixture f(c.bytes);
    EXPECT_EQ(f.in.readU29(), c.value);
    EXPECT_EQ(f.in.error(), kErrorNone);
    EXPECT_EQ(f.in.available(), 0u);
  }
}

TEST(TavoU29, WritesShortestForm) {
  struct Case { uint32_t value; Bytes bytes; } cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}}, {0x200000, {0x80, 0xC0, 0x80, 0x00}}, {0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    TavoBuffer out;
    out.writeU29(c.value);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), c.bytes) << c.value;
    InputFixture f(c.bytes);
    EXPECT_EQ(f.in.readU29(), c.value);
  }
}

// 0x81 promises another byte that never comes.
TEST(TavoU29, MissingByteIsEndOfData) {
  InputFixture f({0x81});
  EXPECT_EQ(f.in.readU29(), 0u);
  EXPECT_EQ(f.in.error(), kErrorEndOfData);
}

// Marker 0x04 is followed by a U29, and values with bit 28 set become negative by subtracting
// 2^29: 0x1FFFFFFF gives -1. Marker 0x05 carries a double that is truncated toward zero. A NaN or
// a value outside the int32 range gives INT_MIN.
TEST(TavoIntegers, ReadAsTwentyNineBitTwosComplement) {
  struct Case { Bytes bytes; int32_t value; } cases[] = {
      {{0x04, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0x04, 0xC0, 0x80, 0x80, 0x00}, -268435456},
      {{0x04, 0xBF, 0xFF, 0xFF, 0xFF}, 268435455},
      {{0x04, 0x05}, 5},
      {Cat({{0x05}, DoubleBytes(3.9)}), 3},
      {Cat({{0x05}, DoubleBytes(-3.9)}), -3},
      {Cat({{0x05}, DoubleBytes(1e10)}), INT_MIN},
      {Cat({{0x05}, DoubleBytes(std::nan(""))}), INT_MIN},
  };
  for (const Case& c : cases) {
    InputFixture f(c.bytes);
    int32_t v = 0;
    EXPECT_TRUE(f.in.readInteger(v));
    EXPECT_EQ(v, c.value);
  }
}

// Only values in [-2^28, 2^28-1] fit the U29 form. 268435456 and INT_MIN fall outside it and are
// written as doubles.
TEST(TavoIntegers, WriterPicksIntegerOrDouble) {
  struct Case { int32_t value; Bytes bytes; } cases[] = {
      {268435455, {0x04, 0xBF, 0xFF, 0xFF, 0xFF}},
      {-268435456, {0x04, 0xC0, 0x80, 0x80, 0x00}},
      {-1, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {268435456, Cat({{0x05}, DoubleBytes(268435456.0)})},
      {INT_MIN, Cat({{0x05}, DoubleBytes(-2147483648.0)})},
  };
  for (const Case& c : cases) {
    TavoBuffer out;
    out.writeInteger(c.value);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), c.bytes) << c.value;
    EXPECT_EQ(out.valuesWritten(), 1);
  }
}

// A raw double needs 8 bytes; with only 3 the read takes nothing and yields -1.
TEST(TavoDoubles, ShortPayloadYieldsMinusOne) {
  InputFixture f({0x3F, 0xF8, 0x00});
  EXPECT_EQ(f.in.readRawDouble(), -1.0);
  EXPECT_EQ(f.in.error(), kErrorEndOfData);
  EXPECT_EQ(f.in.available(), 3u);  // nothing read
}

// A header with the low bit set is inline with length h>>1: 0x01 is empty and 0x05 is two bytes. A
// header with the low bit clear is a table index, so 0x00 is the string "ab".
TEST(TavoStrings, EmptyInlineAndReference) {
  InputFixture f({0x01, 0x05, 'a', 'b', 0x00, 0x01});
  Text empty = f.in.readStringBody();
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(f.lookup.stringCount(), 0u);  // the empty string is never registered
  Text ab = f.in.readStringBody();
  EXPECT_STREQ(ab.c_str(), "ab");
  EXPECT_EQ(f.lookup.stringCount(), 1u);
  Text again = f.in.readStringBody();
  EXPECT_STREQ(again.c_str(), "ab");
  EXPECT_EQ(f.lookup.stringCount(), 1u);
  EXPECT_EQ(f.in.error(), kErrorNone);
}

// 0x15 is 21, an inline length of 10. The last case is a truncated U29 header.
TEST(TavoStrings, Failures) {
  struct Case { Bytes bytes; int32_t error; uint32_t left; } cases[] = {
      {{0x02}, kErrorFormat, 0},                 // reference 1 with an empty table
      {{0x15, 'a', 'b', 'c'}, kErrorEndOfData, 3},  // length 10, 3 bytes: nothing consumed past the header
      {{0x81}, kErrorEndOfData, 0},
  };
  for (const Case& c : cases) {
    InputFixture f(c.bytes);
    EXPECT_TRUE(f.in.readStringBody().null());
    EXPECT_EQ(f.in.error(), c.error);
    EXPECT_EQ(f.in.available(), c.left);
  }
}

// 0x07 is an inline string of 3 bytes, "a", 0, "b". The trailing 0x06 0x00 refers back to it by
// index 0.
TEST(TavoStrings, EmbeddedZeroCutsTheText) {
  Decoded d({0x06, 0x07, 'a', 0x00, 'b', 0x06, 0x00});
  ASSERT_EQ(d.values.size(), 2u);
  EXPECT_STREQ(d.values[0].text(), "a");
  EXPECT_STREQ(d.values[1].text(), "a");
}

// 0x06 is a string marker: readBoolean consumes it before failing, and later reads fail without
// touching the input.
TEST(TavoMarkers, RejectedMarkerIsConsumedAndErrorIsSticky) {
  InputFixture f({0x06, 0x03, 0x02});
  bool b = false;
  EXPECT_FALSE(f.in.readBoolean(b));
  EXPECT_EQ(f.in.error(), kErrorFormat);
  EXPECT_EQ(f.in.available(), 2u);
  EXPECT_FALSE(f.in.readBoolean(b));  // sticky: fails at once
  EXPECT_EQ(f.in.available(), 2u);
  EXPECT_EQ(f.in.error(), kErrorFormat);
}

// 0x12 and 0xFF lie past the last marker. An integer marker with no payload runs out of data.
TEST(TavoMarkers, NotAValue) {
  struct Case { Bytes bytes; int32_t error; } cases[] = {
      {{0x12}, kErrorFormat}, {{0xFF}, kErrorFormat}, {{}, kErrorEndOfData}, {{0x04}, kErrorEndOfData},
  };
  for (const Case& c : cases) {
    InputFixture f(c.bytes);
    TavoValue v;
    EXPECT_FALSE(f.in.readValue(v));
    EXPECT_EQ(f.in.error(), c.error);
  }
}

// The buffer is a ring of fixed capacity: appends take only the room left, and reads deliver all
// the requested bytes or none.
TEST(TavoDataInputBuffer, AcceptsUpToCapacityAndWraps) {
  DataInputBuffer in(8);
  uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(in.append(five, 5), 5u);
  uint8_t got[8] = {};
  EXPECT_EQ(in.read(got, 4), 4u);  // 1 unread at position 4
  uint8_t six[6] = {6, 7, 8, 9, 10, 11};
  EXPECT_EQ(in.append(six, 6), 6u);  // wraps at the end of storage
  EXPECT_EQ(in.available(), 7u);
  EXPECT_EQ(in.read(got, 8), 0u);  // all or nothing
  EXPECT_EQ(in.read(got, 7), 7u);
  EXPECT_EQ(Bytes(got, got + 7), (Bytes{5, 6, 7, 8, 9, 10, 11}));

  DataInputBuffer full(8);
  EXPECT_EQ(full.append(five, 5), 5u);
  EXPECT_EQ(full.append(six, 6), 3u);  // only the room left
}

// Growth takes the larger of twice the capacity plus 2 and the length needed.
TEST(TavoBufferTest, GrowsAndReadsPartially) {
  TavoBuffer b;
  b.write("abc", 3);
  EXPECT_EQ(b.capacity(), 3u);  // max(2*0+2, 3)
  b.write("d", 1);
  EXPECT_EQ(b.capacity(), 8u);  // max(2*3+2, 4)
  EXPECT_EQ(b.length(), 4u);
  char got[8] = {};
  EXPECT_EQ(b.read(got, 8), 4u);
  EXPECT_EQ(b.read(got, 0), 0u);
  EXPECT_EQ(b.available(), 0u);
  EXPECT_FALSE(b.borrowsStorage());
  // Built over another buffer's bytes, it borrows rather than owns them.
  TavoBuffer borrowed(b.data(), b.length(), nullptr);
  EXPECT_TRUE(borrowed.borrowsStorage());
}

// After a format error, U29 reads still consume bytes, so the following readByte calls see 00 and
// then 07. The remaining 04 01 is never reached.
TEST(TavoMarkers, PrimitivesAfterAnError) {
  // 12 is not a value; then 81 00 would be the U29 128, and 07 a byte.
  Bytes bytes = {0x12, 0x81, 0x00, 0x07, 0x04, 0x01};
  StreamDecoder decoder(bytes.data(), bytes.size());
  NativeObjectInput& in = decoder.input();
  TavoValue v;
  EXPECT_FALSE(in.readValue(v));
  ASSERT_EQ(in.error(), kErrorFormat);
  // A U29 read consumes one byte and gives 0; a byte read gives the next byte.
  EXPECT_EQ(in.readU29(), 0u);
  EXPECT_EQ(in.readByte(), 0x00);
  EXPECT_EQ(in.readByte(), 0x07);
  // Marker checks fail at once and consume nothing; the state stays the first error.
  EXPECT_FALSE(in.expectMarker({kMarkerInteger}));
  uint8_t m = 0;
  EXPECT_FALSE(in.peekMarker(m));
  int32_t i = 7;
  EXPECT_FALSE(in.readInteger(i));
  EXPECT_EQ(in.available(), 2u);
  EXPECT_EQ(in.error(), kErrorFormat);
  EXPECT_FALSE(decoder.next(v));
}

}  // namespace
}  // namespace NativeTavo
