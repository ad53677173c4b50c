#include <gtest/gtest.h>

#include "feedback/tavo/test_support.h"

namespace NativeTavo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Decoded;
using testing::Str;

Bytes Encode(const std::vector<TavoValue>& values) {
  StreamEncoder encoder;
  for (const TavoValue& v : values) encoder.output().writeValue(v);
  return encoder.bytes();
}

TEST(TavoRoundTrip, EveryKindDecodesToEqualValues) {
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
  values.push_back(TavoValue::String("repeated"));
  values.push_back(TavoValue::String(""));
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
  auto* boxes = new TavoValueVector(2, false);
  boxes->setTypeName(Text::Make("Object"));
  auto* box0 = new TavoArray(nullptr, false);
  box0->dense().writeInteger(42);
  boxes->setBox(0, box0);
  auto* box1 = new TavoArray(nullptr, false);
  box1->dense().writeString("boxed");
  boxes->setBox(1, box1);
  values.push_back(TavoValue::Object(kMarkerValueVector, boxes));
  auto* dict = new TavoDictionaryImpl(0, true);
  dict->set(TavoValue::String("one"), TavoValue::Integer(1));
  dict->set(TavoValue::Integer(2), TavoValue::String("two"));
  values.push_back(TavoValue::Object(kMarkerDictionary, dict));
  auto* array = new TavoArray(nullptr, true);
  array->associative().writeString("key");
  array->associative().writeString("value");
  array->dense().writeBoolean(true);
  array->dense().writeString("value");
  array->dense().writeDate(date);
  values.push_back(TavoValue::Object(kMarkerArray, array));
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
    if (i == 0) expected = kMarkerNull;    // undefined is written as null
    if (i == 5) expected = kMarkerDouble;  // beyond 29 bits
    EXPECT_EQ(d.values[i].kind(), expected) << i;
  }
  EXPECT_EQ(d.values[4].integer(), -5);
  EXPECT_EQ(d.values[5].number(), 300000000.0);
  EXPECT_EQ(d.values[6].number(), 2.5);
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
  EXPECT_EQ(Encode(decoded), encoded);
  decoded.clear();
  values.clear();  // before pointClass goes
}

TEST(TavoRoundTrip, UsageItemsTakeInlineTraitsOnceThenReferences) {
  UsageStreamWriter writer;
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
  EXPECT_EQ(d.decoder.lookup().objectCount(), 3u);
}

TEST(TavoRoundTrip, CycleSurvivesReencoding) {
  const Bytes cycle = Cat({{0x0A, 0x13}, Str("T"), Str("m"), {0x0A, 0x01, 0x0A, 0x00}});
  Decoded d(cycle);
  ASSERT_EQ(d.error, kErrorNone);
  EXPECT_EQ(Encode(d.values), cycle);
}

}  // namespace
}  // namespace NativeTavo
