/*
 * Round-trip tests for the stream codec. They encode values with one StreamEncoder, decode them
 * with Decoded, and compare kinds and contents. They also check that encoding the decoded values
 * again yields identical bytes, which holds only when the encoder and the decoder number string,
 * class and value references alike. Further tests pin the exact bytes of usage items, cover values
 * on both sides of each encoding length, and re-encode a self-referencing object.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "feedback/tavo/test_support.h"

namespace NativeTavo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Decoded;
using testing::Str;

// One encoder serves the whole list, so a string or object repeated anywhere in it goes out as a
// reference to the first occurrence.
Bytes Encode(const std::vector<TavoValue>& values) {
  StreamEncoder encoder;
  for (const TavoValue& v : values) encoder.output().writeValue(v);
  return encoder.bytes();
}

TEST(TavoRoundTrip, EveryKindDecodesToEqualValues) {
  // The member names are added in slot order, so slot 0 is x and slot 1 is label; the test reads
  // them back by name.
  GenericObjectClassInfo pointClass(Text::Make("Point"), 2, true);
  pointClass.addMemberName(Text::Make("x"));
  pointClass.addMemberName(Text::Make("label"));

  std::vector<TavoValue> values;
  values.push_back(TavoValue::Undefined());
  values.push_back(TavoValue::Null());
  values.push_back(TavoValue::Boolean(false));
  values.push_back(TavoValue::Boolean(true));
  values.push_back(TavoValue::Integer(-5));
  values.push_back(TavoValue::Integer(300000000));  // travels as a double
  values.push_back(TavoValue::Double(2.5));
  values.push_back(TavoValue::String("repeated"));
  // The second "repeated" goes out as a string reference. The point's label later refers to the
  // same entry, so three values share one string index.
  values.push_back(TavoValue::String("repeated"));
  values.push_back(TavoValue::String(""));
  // The same date appears three times: at positions 10 and 11 and inside the array. The decoder
  // must hand back one object for all of them.
  auto* date = new TavoDate(1.7e12);
  values.push_back(TavoValue::Object(kMarkerDate, date));
  values.push_back(TavoValue::Object(kMarkerDate, date));  // second time: a reference
  values.push_back(TavoValue::Object(kMarkerXml, new TavoXML(Text::Make("<a/>"), false)));
  values.push_back(TavoValue::Object(kMarkerXmlLegacy, new TavoXML(Text::Make("<b/>"), true)));
  auto* bytes = new TavoBuffer();
  bytes->write("\x01\x02\x03", 3);
  values.push_back(TavoValue::Object(kMarkerByteArray, bytes));
  auto* ints = new TavoIntVector(3, true);
  ints->at(0) = -1; ints->at(1) = 0; ints->at(2) = 123456789;
  values.push_back(TavoValue::Object(kMarkerIntVector, ints));
  auto* uints = new TavoUintVector(1, false);
  uints->at(0) = 4000000000u;
  values.push_back(TavoValue::Object(kMarkerUintVector, uints));
  auto* doubles = new TavoDoubleVector(2, false);
  doubles->at(0) = -0.5; doubles->at(1) = 1e300;
  values.push_back(TavoValue::Object(kMarkerDoubleVector, doubles));
  // Each box is an array that holds one dense value, and the test reads it back through
  // boxedValue.
  auto* boxes = new TavoValueVector(2, false);
  boxes->setTypeName(Text::Make("Object"));
  auto* box0 = new TavoArray(nullptr, false);
  box0->dense().writeInteger(42);
  boxes->setBox(0, box0);
  auto* box1 = new TavoArray(nullptr, false);
  box1->dense().writeString("boxed");
  boxes->setBox(1, box1);
  values.push_back(TavoValue::Object(kMarkerValueVector, boxes));
  // weakKeys is expected true after decoding.
  auto* dict = new TavoDictionaryImpl(0, true);
  dict->set(TavoValue::String("one"), TavoValue::Integer(1));
  dict->set(TavoValue::Integer(2), TavoValue::String("two"));
  values.push_back(TavoValue::Object(kMarkerDictionary, dict));
  // The associative part holds one pair, key to "value". The dense part holds three entries whose
  // "value" string and date are both references.
  auto* array = new TavoArray(nullptr, true);
  array->associative().writeString("key");
  array->associative().writeString("value");
  array->dense().writeBoolean(true);
  array->dense().writeString("value");
  array->dense().writeDate(date);
  values.push_back(TavoValue::Object(kMarkerArray, array));
  // The point goes out twice; the second is a reference, so the decoded position 22 must be the
  // same object as position 21.
  GenericObject* point = GenericObject::Create(&pointClass);
  *point->mutableSlot(0) = TavoValue::Integer(3);
  *point->mutableSlot(1) = TavoValue::String("repeated");
  *point->addDynamicMember("extra") = TavoValue::Boolean(true);
  values.push_back(TavoValue::Object(kMarkerObject, point));
  values.push_back(TavoValue::Object(kMarkerObject, point));

  Bytes encoded = Encode(values);
  Decoded d(encoded);
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    int32_t expected = values[i].kind();
    // These two positions decode to another kind than written, and the rest must match exactly.
    if (i == 0) expected = kMarkerNull;    // undefined is written as null
    if (i == 5) expected = kMarkerDouble;  // beyond 29 bits
    EXPECT_EQ(d.values[i].kind(), expected) << i;
  }
  EXPECT_EQ(d.values[4].integer(), -5);
  EXPECT_EQ(d.values[5].number(), 300000000.0);
  EXPECT_EQ(d.values[6].number(), 2.5);
  // Position 8 is the string written as a reference, so this checks that reference resolution
  // works.
  EXPECT_STREQ(d.values[8].text(), "repeated");
  EXPECT_STREQ(d.values[9].text(), "");
  EXPECT_EQ(d.values[10].as<TavoDate>()->time, 1.7e12);
  EXPECT_EQ(d.values[11].as<TavoDate>(), d.values[10].as<TavoDate>());
  EXPECT_STREQ(d.values[12].as<TavoXML>()->text(), "<a/>");
  EXPECT_TRUE(d.values[13].as<TavoXML>()->legacy());
  auto* gotBytes = d.values[14].as<TavoBuffer>();
  EXPECT_EQ(Bytes(gotBytes->data(), gotBytes->data() + gotBytes->length()), (Bytes{1, 2, 3}));
  auto* gotInts = d.values[15].as<TavoIntVector>();
  EXPECT_TRUE(gotInts->fixed());
  EXPECT_EQ(gotInts->get(2), 123456789);
  EXPECT_EQ(d.values[16].as<TavoUintVector>()->get(0), 4000000000u);
  EXPECT_EQ(d.values[17].as<TavoDoubleVector>()->get(1), 1e300);
  auto* gotBoxes = d.values[18].as<TavoValueVector>();
  EXPECT_STREQ(gotBoxes->typeName(), "Object");
  EXPECT_EQ(gotBoxes->get(0)->boxedValue().integer(), 42);
  EXPECT_STREQ(gotBoxes->get(1)->boxedValue().text(), "boxed");
  auto* gotDict = d.values[19].as<TavoDictionary>();
  const TavoValue* entry = nullptr;
  ASSERT_TRUE(gotDict->get(TavoValue::Integer(2), &entry));
  EXPECT_STREQ(entry->text(), "two");
  EXPECT_TRUE(gotDict->weakKeys());
  auto* gotArray = d.values[20].as<TavoArray>();
  auto dense = gotArray->denseValues();
  ASSERT_EQ(dense.size(), 3u);
  EXPECT_TRUE(dense[0].boolean());
  EXPECT_STREQ(dense[1].text(), "value");
  // A date referenced from inside the array resolves to the object decoded at top level.
  EXPECT_EQ(dense[2].as<TavoDate>(), d.values[10].as<TavoDate>());  // the same decoded date
  auto assoc = gotArray->associativeValues();
  ASSERT_EQ(assoc.size(), 1u);
  EXPECT_STREQ(assoc[0].first.c_str(), "key");
  auto* gotPoint = d.values[21].as<GenericObject>();
  EXPECT_STREQ(gotPoint->classInfo()->className(), "Point");
  EXPECT_EQ(gotPoint->sealedMemberValue("x")->integer(), 3);
  EXPECT_STREQ(gotPoint->sealedMemberValue("label")->text(), "repeated");
  ASSERT_EQ(gotPoint->dynamicMembers()->count(), 1u);
  EXPECT_TRUE(gotPoint->dynamicMembers()->value(0).boolean());
  EXPECT_EQ(d.values[22].object(), gotPoint);

  // Re-encoding what was decoded gives the same bytes: indexes agree on both sides.
  std::vector<TavoValue> decoded = d.values;
  // Identical bytes show that the decoder's tables received entries in the same order as the
  // encoder's.
  EXPECT_EQ(Encode(decoded), encoded);
  decoded.clear();
  values.clear();  // before pointClass goes
}

TEST(TavoRoundTrip, UsageItemsTakeInlineTraitsOnceThenReferences) {
  UsageStreamWriter writer;
  // The first item carries the UsageItem class inline with its member names. The later items refer
  // to that class by index, as the test name says.
  writer.item(".tlm.version", 3);
  writer.item(".analytics.api", "brivo.display::Bitmap");
  writer.item(".analytics.api", "brivo.display::Bitmap");
  Bytes expected = Cat({{0x0A, 0x23}, Str("UsageItem"), Str("key"), Str("value"), {0x06}, Str(".tlm.version"),
                        {0x04, 0x03},
                        {0x0A, 0x01, 0x06}, Str(".analytics.api"), {0x06}, Str("brivo.display::Bitmap"),
                        {0x0A, 0x01, 0x06, 0x08, 0x06, 0x0A}});
  EXPECT_EQ(writer.bytes(), expected);
  Decoded d(writer.bytes());
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), 3u);
  auto* item = d.values[2].as<NativeObject>();
  EXPECT_STREQ(item->sealedMemberValue("key")->text(), ".analytics.api");
  EXPECT_STREQ(item->sealedMemberValue("value")->text(), "brivo.display::Bitmap");
  // Each of the three items takes one entry in the decoder's object table.
  EXPECT_EQ(d.decoder.lookup().objectCount(), 3u);
}

// Member values of usage items are read through a short path for one- and two-byte string
// references and integers; values on both sides of each encoding length must decode the same.
TEST(TavoRoundTrip, UsageItemValuesAcrossEncodingLengths) {
  UsageStreamWriter writer;
  std::vector<std::pair<std::string, TavoValue>> written;
  auto add = [&](const char* key, TavoValue value) {
    writer.item(key, value);
    written.emplace_back(key, std::move(value));
  };
  // String table: UsageItem 0, key 1, value 2, k 3, then v0 at 4: v59 is index 63, the last
  // one-byte reference, and v60 the first two-byte one.
  // Built with append: g++ 12 at -O3 for i686 warns falsely (-Wrestrict) on "v" + to_string().
  auto v = [](int i) { return std::string("v").append(std::to_string(i)); };
  // With 130 distinct strings, the string indexes run from 4 to 133, well past the last one-byte
  // reference.
  for (int i = 0; i < 130; ++i) add("k", TavoValue::String(v(i).c_str()));
  // These repeats go out as references. v0 is index 4, v59 is 63 (the last one-byte reference),
  // v60 is 64 (the first two-byte one), and v129 is 133.
  for (int i : {0, 59, 60, 129}) add("k", TavoValue::String(v(i).c_str()));
  // The pairs straddle length edges at 127/128 and 16383/16384. 0x0FFFFFFF and -0x10000000 are the
  // ends of the 29-bit range, and 0x10000000 is the first value beyond it.
  for (int32_t i : {0, 63, 127, 128, 16383, 16384, -1, 0x0FFFFFFF, -0x10000000, 0x10000000}) {
    add("i", TavoValue::Integer(i));
  }
  add("n", TavoValue::Null());
  add("t", TavoValue::Boolean(true));
  add("d", TavoValue::Double(1.5));

  Decoded d(writer.bytes());
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    auto* item = d.values[i].as<NativeObject>();
    ASSERT_NE(item, nullptr);
    const TavoValue* key = item->sealedMemberValue("key");
    const TavoValue* value = item->sealedMemberValue("value");
    ASSERT_TRUE(key && value);
    EXPECT_STREQ(key->text(), written[i].first.c_str());
    const TavoValue& expected = written[i].second;
    // Of the integers written, only 0x10000000 meets this condition, so only it is checked as a
    // double.
    if (expected.kind() == kMarkerInteger && (expected.integer() >= 0x10000000 || expected.integer() < -0x10000000)) {
      EXPECT_EQ(value->kind(), kMarkerDouble);  // beyond 29 bits the writer sends a double
      EXPECT_EQ(value->number(), expected.integer());
      continue;
    }
    EXPECT_EQ(value->kind(), expected.kind());
    // Every accessor is compared, so a value decoded as the wrong kind fails on several lines at
    // once.
    EXPECT_EQ(value->integer(), expected.integer());
    EXPECT_EQ(value->number(), expected.number());
    EXPECT_EQ(value->boolean(), expected.boolean());
    if (expected.isString()) {
      EXPECT_STREQ(value->text(), expected.text());
    }
  }
}

TEST(TavoRoundTrip, CycleSurvivesReencoding) {
  // Decoding must resolve the object's reference to itself, and encoding must write it back as a
  // reference, so the result equals the input byte for byte.
  const Bytes cycle = Cat({{0x0A, 0x13}, Str("T"), Str("m"), {0x0A, 0x01, 0x0A, 0x00}});
  Decoded d(cycle);
  ASSERT_EQ(d.error, kErrorNone);
  EXPECT_EQ(Encode(d.values), cycle);
}

}  // namespace
}  // namespace NativeTavo
