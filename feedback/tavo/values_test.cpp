/*
 * Tests for the tavo stream decoder. Each test builds a byte stream, decodes it through the
 * Decoded helper, and checks the helper's error, its decoded values, and the decoder's lookup
 * table. The tests cover scalars, objects that resolve to the same instance through references,
 * arrays whose dense and associative parts are kept as re-encoded bytes, typed vectors and boxed
 * value vectors, and dictionary key equality. They also cover rejected inputs, the nesting limit,
 * the resource budget, and sharing of repeated inline texts. Some tests drive StreamDecoder and
 * its input directly to see state left behind after a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feedback/tavo/test_support.h"

namespace NativeTavo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Decoded;
using testing::DoubleBytes;
using testing::Str;
using testing::U29;

// Seven values come from one stream. Asking a non-string value such as null for its text gives
// nullptr rather than an empty string.
TEST(TavoScalars, KindsAndPayloads) {
  Decoded d(Cat({{0x01, 0x00, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}, DoubleBytes(1.5), {0x06}, Str("hi")}));
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), 7u);
  EXPECT_EQ(d.values[0].kind(), kMarkerNull);
  EXPECT_EQ(d.values[0].text(), nullptr);
  EXPECT_EQ(d.values[1].kind(), kMarkerUndefined);
  EXPECT_FALSE(d.values[2].boolean());
  EXPECT_TRUE(d.values[3].boolean());
  EXPECT_EQ(d.values[4].integer(), -1);
  EXPECT_EQ(d.values[5].number(), 1.5);
  EXPECT_STREQ(d.values[6].text(), "hi");
}

// The inline date is added to the object table as it is read, so the later reference to index 0
// gives back the same TavoDate pointer.
TEST(TavoDates, InlineThenReference) {
  Decoded d(Cat({{0x08, 0x01}, DoubleBytes(1234.5), {0x08, 0x00}}));
  ASSERT_EQ(d.values.size(), 2u);
  auto* date = d.values[0].as<TavoDate>();
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->time, 1234.5);
  EXPECT_EQ(d.values[1].as<TavoDate>(), date);
  EXPECT_EQ(d.decoder.lookup().getObject(0), date);
}

TEST(TavoXmlAndBytes, CarryTheirPayload) {
  Decoded d(Cat({{0x0B}, Str("<a/>"), {0x07}, Str("<b/>"), {0x0C, 0x07, 'x', 'y', 'z'}, {0x0C, 0x04}}));
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), 4u);
  // Each of the two XML markers decodes to a TavoXML. Which marker was used is kept in legacy()
  // and in the value's kind.
  auto* xml = d.values[0].as<TavoXML>();
  ASSERT_NE(xml, nullptr);
  EXPECT_STREQ(xml->text(), "<a/>");
  EXPECT_FALSE(xml->legacy());
  EXPECT_TRUE(d.values[1].as<TavoXML>()->legacy());
  EXPECT_EQ(d.values[1].kind(), kMarkerXmlLegacy);
  auto* bytes = d.values[2].as<TavoBuffer>();
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes->data(), bytes->data() + bytes->length()), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(d.values[3].as<TavoBuffer>(), bytes);  // object index 2: the byte array
}

// The first array has only dense elements. The second has no dense elements and a single key/value
// pair, reached through associativeValues().
TEST(TavoArrays, DenseAndAssociative) {
  Decoded d({0x09, 0x05, 0x01, 0x04, 0x01, 0x04, 0x02, 0x09, 0x01, 0x03, 'a', 0x06, 0x03, 'b', 0x01});
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), 2u);
  auto* dense = d.values[0].as<TavoArray>();
  ASSERT_NE(dense, nullptr);
  EXPECT_TRUE(dense->isArray());
  EXPECT_EQ(dense->denseCount(), 2);
  auto values = dense->denseValues();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].integer(), 1);
  EXPECT_EQ(values[1].integer(), 2);
  auto* assoc = d.values[1].as<TavoArray>();
  EXPECT_EQ(assoc->denseCount(), 0);
  auto entries = assoc->associativeValues();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(entries[0].first.c_str(), "a");
  EXPECT_STREQ(entries[0].second.text(), "b");
}

TEST(TavoArrays, StringsAndValuesInsideAreStoredAsReferences) {
  // ["hello", "hello", date, date-ref]: the storage holds references into the array's tables.
  Decoded d(Cat({{0x09, 0x09, 0x01, 0x06}, Str("hello"), {0x06, 0x00, 0x08, 0x01}, DoubleBytes(7), {0x08, 0x02}}));
  ASSERT_EQ(d.error, kErrorNone);
  auto* array = d.values[0].as<TavoArray>();
  const TavoBuffer* storage = array->denseBuffer();
  EXPECT_EQ(Bytes(storage->data(), storage->data() + storage->length()),
            (Bytes{0x06, 0x00, 0x06, 0x00, 0x08, 0x00, 0x08, 0x00}));
  // Reading back goes through the array's own tables, so both references give the original text
  // and date.
  auto values = array->denseValues();
  ASSERT_EQ(values.size(), 4u);
  EXPECT_STREQ(values[1].text(), "hello");
  EXPECT_EQ(values[2].as<TavoDate>()->time, 7.0);
  // Both date elements come from one object, so their pointers compare equal.
  EXPECT_EQ(values[3].as<TavoDate>(), values[2].as<TavoDate>());
}

TEST(TavoVectors, ScalarKinds) {
  Decoded d(Cat({{0x0D, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x07},
                 {0x0E, 0x03, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
                 {0x0F, 0x03, 0x00}, DoubleBytes(-2.25)}));
  ASSERT_EQ(d.error, kErrorNone);
  auto* ints = d.values[0].as<TavoIntVector>();
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->length(), 2u);
  // The byte after the length becomes fixed(): zero here, and one in the unsigned vector below.
  EXPECT_FALSE(ints->fixed());
  EXPECT_EQ(ints->get(0), -2);
  EXPECT_EQ(ints->get(1), 7);
  EXPECT_EQ(ints->at(5), 0);  // spare slot
  auto* uints = d.values[1].as<TavoUintVector>();
  EXPECT_TRUE(uints->fixed());
  EXPECT_EQ(uints->get(0), 0xFFFFFFFFu);
  EXPECT_EQ(d.values[2].as<TavoDoubleVector>()->get(0), -2.25);
}

// The elements end short of what the length announces. Decoding fails as end of data and yields no
// partial vector.
TEST(TavoVectors, ShortElementsAreEndOfData) {
  Decoded d({0x0D, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(d.error, kErrorEndOfData);
  EXPECT_TRUE(d.values.empty());
}

TEST(TavoVectors, ValuesAreBoxed) {
  Decoded d(Cat({{0x10, 0x05, 0x00}, Str("int"), {0x04, 0x01, 0x06}, Str("x")}));
  ASSERT_EQ(d.error, kErrorNone);
  auto* v = d.values[0].as<TavoValueVector>();
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->typeName(), "int");
  ASSERT_EQ(v->length(), 2u);
  // Each element of a value vector is a box: a TavoArray whose isArray() is false and whose
  // content is read with boxedValue().
  EXPECT_FALSE(v->get(0)->isArray());
  EXPECT_EQ(v->get(0)->boxedValue().integer(), 1);
  EXPECT_STREQ(v->get(1)->boxedValue().text(), "x");
}

TEST(TavoDictionaries, ValueKeyedWithRepeats) {
  // The same integer key appears twice. The second pair replaces the first, so one entry remains
  // and it holds "y".
  Decoded d({0x11, 0x05, 0x00, 0x04, 0x01, 0x06, 0x03, 'x', 0x04, 0x01, 0x06, 0x03, 'y'});
  ASSERT_EQ(d.error, kErrorNone);
  auto* dict = d.values[0].as<TavoDictionary>();
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->size(), 1u);
  const TavoValue* value = nullptr;
  EXPECT_TRUE(dict->get(TavoValue::Integer(1), &value));
  EXPECT_STREQ(value->text(), "y");
  EXPECT_FALSE(dict->contains(TavoValue::Double(1.0)));  // kinds never mix
}

TEST(TavoDictionaries, KeyEquality) {
  TavoDictionaryImpl dict(0, false);
  dict.set(TavoValue::Double(0.0), TavoValue::Integer(1));
  dict.set(TavoValue::Double(-0.0), TavoValue::Integer(2));
  dict.set(TavoValue::Undefined(), TavoValue::Integer(3));
  dict.set(TavoValue::Null(), TavoValue::Integer(4));
  dict.set(TavoValue::Double(std::nan("")), TavoValue::Integer(5));
  dict.set(TavoValue::Double(std::nan("")), TavoValue::Integer(6));
  dict.set(TavoValue::String("k"), TavoValue::Integer(7));
  dict.set(TavoValue::String("k"), TavoValue::Integer(8));
  EXPECT_EQ(dict.size(), 5u);  // 0.0, null, two NaNs, "k"
  const TavoValue* v = nullptr;
  // Undefined and null count as one key. Looking up undefined finds the value 4 that the later
  // null key stored.
  ASSERT_TRUE(dict.get(TavoValue::Undefined(), &v));
  EXPECT_EQ(v->integer(), 4);
  ASSERT_TRUE(dict.get(TavoValue::String("k"), &v));
  EXPECT_EQ(v->integer(), 8);
  // remove drops the entry, and the key is then absent.
  dict.remove(TavoValue::String("k"));
  EXPECT_FALSE(dict.contains(TavoValue::String("k")));
}

TEST(TavoFailures, TableOfHostileInputs) {
  // Inputs that announce more elements or bytes than remain fail as end of data. References that
  // find a table entry of the wrong kind, or no entry at all, fail as format errors. An unknown
  // marker also fails as a format error.
  struct Case { const char* what; Bytes bytes; int32_t error; } cases[] = {
      {"dictionary announcing 100 entries with 50 bytes", Cat({{0x11}, U29(201), Bytes(50, 0x01)}), kErrorEndOfData},
      {"vector of values announcing 2^27 boxes", Cat({{0x10}, U29((1u << 28) + 1), {0x00, 0x01, 0x01}}), kErrorEndOfData},
      {"double vector announcing 2^27 elements", Cat({{0x0F}, U29((1u << 28) + 1), {0x00}}), kErrorEndOfData},
      {"object announcing 2^25-1 members", {0x0A, 0xFF, 0xFF, 0xFF, 0xF3, 0x01, 0x01, 0x01}, kErrorEndOfData},
      {"string of 2^27 bytes", Cat({{0x06}, U29((1u << 28) + 1), {'a'}}), kErrorEndOfData},
      {"byte array longer than the stream", {0x0C, 0x09, 0x01}, kErrorEndOfData},
      {"vector reference that finds a date", Cat({{0x08, 0x01}, DoubleBytes(1), {0x0D, 0x00}}), kErrorFormat},
      {"object reference that finds an array", {0x09, 0x01, 0x01, 0x0A, 0x00}, kErrorFormat},
      {"signed vector reference that finds an unsigned one", {0x0E, 0x01, 0x00, 0x0D, 0x00}, kErrorFormat},
      {"traits reference 1 with one traits registered", {0x0A, 0x03, 0x01, 0x0A, 0x05}, kErrorFormat},
      {"object reference past the end", {0x0A, 0x02}, kErrorFormat},
      {"marker 18 inside an array", {0x09, 0x03, 0x01, 0x12}, kErrorFormat},
      {"truncated date", {0x08, 0x01, 0x00}, kErrorEndOfData},
  };
  // Every case runs in a fresh decoder. The case's text goes into the failure message.
  for (const Case& c : cases) {
    Decoded d(c.bytes);
    EXPECT_EQ(d.error, c.error) << c.what;
  }
}

TEST(TavoDictionaries, KeyWithoutItsValueIsStoredWithoutARecord) {
  // One entry announced: the key 1, then the stream ends before the value.
  Bytes bytes = {0x11, 0x03, 0x00, 0x04, 0x01};
  // The decoder is used directly here so that its lookup table can be inspected after the failed
  // read.
  StreamDecoder decoder(bytes.data(), bytes.size());
  TavoValue v;
  EXPECT_FALSE(decoder.next(v));
  EXPECT_EQ(decoder.error(), kErrorEndOfData);
  // The dictionary was registered before its entries were read, so it stays in the object table
  // after the stream ends.
  ASSERT_EQ(decoder.lookup().objectCount(), 1u);
  auto* dict = static_cast<TavoDictionary*>(decoder.lookup().getObject(0));
  ASSERT_EQ(dict->valueKind(), ValueKind::kDictionary);
  EXPECT_EQ(dict->size(), 1u);
  const TavoValue* item = &v;
  // get reports the key as present but sets the value pointer to null. A key stored without its
  // value is therefore not the same as a missing key.
  EXPECT_TRUE(dict->get(TavoValue::Integer(1), &item));
  EXPECT_EQ(item, nullptr);
}

TEST(TavoArrays, CopiesTurnUndefinedIntoNullAndIntegersIntoTheirShortestForm) {
  // [undefined, 5 written in four bytes, -1 written in four bytes]
  Decoded d({0x09, 0x07, 0x01, 0x00, 0x04, 0x80, 0x80, 0x80, 0x05, 0x04, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(d.error, kErrorNone);
  auto* array = d.values[0].as<TavoArray>();
  ASSERT_NE(array, nullptr);
  const TavoBuffer* dense = array->denseBuffer();
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(Bytes(dense->data(), dense->data() + dense->length()), Bytes({0x01, 0x04, 0x05, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
  auto values = array->denseValues();
  ASSERT_EQ(values.size(), 3u);
  // The element that arrived as undefined now reads back as null.
  EXPECT_EQ(values[0].kind(), kMarkerNull);
  EXPECT_EQ(values[1].integer(), 5);
  EXPECT_EQ(values[2].integer(), -1);
}

TEST(TavoArrays, ReadArrayBoxesAValueThatIsNotAnArray) {
  struct Case { const char* what; Bytes bytes; int32_t error; int32_t kind; } cases[] = {
      {"integer", {0x04, 0x05}, kErrorNone, kMarkerInteger},
      {"string", {0x06, 0x03, 'x'}, kErrorNone, kMarkerString},
      {"date", Cat({{0x08, 0x01}, testing::DoubleBytes(2)}), kErrorNone, kMarkerDate},
      {"marker 18", {0x12}, kErrorFormat, 0},
      {"string reference with an empty table", {0x06, 0x00}, kErrorFormat, 0},
      {"nothing at all", {}, kErrorEndOfData, 0},
  };
  for (const Case& c : cases) {
    StreamDecoder decoder(c.bytes.data(), c.bytes.size());
    TavoArray* box = nullptr;
    // readArray is called directly on the decoder's input, without the Decoded helper, so each
    // case's value goes through readArray alone.
    bool ok = decoder.input().readArray(box);
    EXPECT_EQ(decoder.error(), c.error) << c.what;
    EXPECT_EQ(ok, c.error == kErrorNone) << c.what;
    if (c.error != kErrorNone) {
      // On failure the out pointer is left null, so the caller owns nothing.
      EXPECT_EQ(box, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(box, nullptr) << c.what;
    TavoValue hold = TavoValue::Object(kMarkerArray, box);  // the box is the caller's
    EXPECT_FALSE(box->isArray()) << c.what;
    EXPECT_EQ(box->boxedValue().kind(), c.kind) << c.what;
    EXPECT_EQ(decoder.lookup().objectCount(), c.kind == kMarkerDate ? 1u : 0u) << c.what;  // boxes are not registered
  }
}

// Builds depth nested containers, each holding a single element, with inner as the innermost
// element.
Bytes Nested(int depth, uint8_t open, Bytes inner) {
  Bytes out;
  for (int i = 0; i < depth; ++i) {
    if (open == kMarkerArray) out.insert(out.end(), {0x09, 0x03, 0x01});  // [x]
    else out.insert(out.end(), {0x0A, 0x13, 0x01, 0x03, 'm'});           // {m: x}, inline traits
  }
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

TEST(TavoNesting, DepthIsBounded) {
  // Exactly kMaxNestingDepth levels decode. One level more, or 100000 levels, fails as a format
  // error.
  for (uint8_t kind : {kMarkerArray, kMarkerObject}) {
    Decoded ok(Nested(kMaxNestingDepth, kind, {0x01}));
    EXPECT_EQ(ok.error, kErrorNone) << int{kind};
    Decoded deep(Nested(kMaxNestingDepth + 1, kind, {0x01}));
    EXPECT_EQ(deep.error, kErrorFormat) << int{kind};
    Decoded hostile(Nested(100000, kind, {0x01}));
    EXPECT_EQ(hostile.error, kErrorFormat) << int{kind};
  }
}

TEST(TavoBudget, AmplifyingStreamFailsWithResourceError) {
  // A vector of values whose million elements are one-byte nulls: each takes a box.
  Bytes bytes = Cat({{0x10}, U29(2000001), {0x00, 0x01}});
  bytes.insert(bytes.end(), 1000000, 0x01);
  Decoded d(bytes);
  // Every byte of the stream is present, yet decoding stops with a resource error because the
  // boxes exceed the budget.
  EXPECT_EQ(d.error, kErrorResource);
}


// A text that arrives inline again is handed out as the block of its first arrival, however
// many other texts came between (the set grows several times); different texts never share.
TEST(TavoStrings, InlineRepeatsShareTheFirstBlock) {
  constexpr int kTexts = 300;
  std::vector<std::string> texts;
  Bytes stream;
  for (int i = 0; i < kTexts; ++i) texts.push_back("text " + std::to_string(i));
  // The second pass writes the texts in reverse order. Each repeat is then separated from its
  // first arrival by a different number of other texts.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kTexts; ++i) {
      const std::string& t = texts[static_cast<size_t>(pass ? kTexts - 1 - i : i)];
      stream = Cat({stream, {6}, Str(t.c_str())});
    }
  }
  const Decoded d(stream);
  ASSERT_EQ(d.error, 0);
  ASSERT_EQ(d.values.size(), size_t{2 * kTexts});
  for (int i = 0; i < kTexts; ++i) {
    const TavoValue& first = d.values[static_cast<size_t>(i)];
    const TavoValue& again = d.values[static_cast<size_t>(2 * kTexts - 1 - i)];
    ASSERT_NE(first.textBlock(), nullptr);
    EXPECT_EQ(Text::View(first.textBlock()), texts[static_cast<size_t>(i)]);
    // The repeat must hand out the same block as the first arrival.
    EXPECT_EQ(again.textBlock(), first.textBlock()) << texts[static_cast<size_t>(i)];
    if (i > 0) {
      // Distinct neighbouring texts must not share a block.
      EXPECT_NE(first.textBlock(), d.values[static_cast<size_t>(i - 1)].textBlock());
    }
  }
}

}  // namespace
}  // namespace NativeTavo
