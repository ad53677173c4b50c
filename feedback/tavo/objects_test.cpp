/*
 * Decodes small hand-built byte streams through the Decoded helper and checks the objects, class
 * descriptions and lookup counts the decoder produces. The tests cover empty and dynamic classes,
 * shared traits and string references, cut or bad member values at the end of the input, and
 * repeated member names read in linear time. They also cover class-list case rules, a registered
 * class that creates nothing, and the hash table's growth and replacement.
 */
#include <gtest/gtest.h>

#include "feedback/tavo/test_support.h"

namespace NativeTavo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Decoded;
using testing::Str;

TEST(TavoObjects, EmptySealedClass) {
  for (uint8_t header : {uint8_t{0x03}, uint8_t{0x07}}) {  // bit 2 is not interpreted
    // Both headers must give an empty, non-dynamic class whose look-up of any name returns null.
    Decoded d({0x0A, header, 0x01});
    ASSERT_EQ(d.error, kErrorNone);
    auto* object = d.values[0].as<GenericObject>();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->classInfo()->sealedMemberCount(), 0);
    EXPECT_FALSE(object->classInfo()->isDynamic());
    EXPECT_EQ(object->sealedMemberValue("x"), nullptr);
  }
}

TEST(TavoObjects, DynamicMembersUntilEmptyName) {
  for (uint8_t header : {uint8_t{0x0B}, uint8_t{0x0F}}) {
    // Dynamic members are read until the empty name; the same name read twice keeps both values,
    // in order.
    Decoded d(Cat({{0x0A, header, 0x01}, Str("a"), {0x04, 0x05}, Str("a"), {0x04, 0x06, 0x01}}));
    ASSERT_EQ(d.error, kErrorNone);
    auto* object = d.values[0].as<GenericObject>();
    ASSERT_NE(object, nullptr);
    DynamicMembers* members = object->dynamicMembers();
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->count(), 2u);  // a repeated dynamic name adds a second member
    EXPECT_STREQ(members->name(0), "a");
    EXPECT_EQ(members->value(0).integer(), 5);
    EXPECT_EQ(members->value(1).integer(), 6);
  }
}

TEST(TavoObjects, SealedMembersAndTraitsReference) {
  // String table: C=0 k=1 v=2 x=3. The second object reuses traits 0 and string 3.
  Decoded d(Cat({{0x0A, 0x23}, Str("C"), Str("k"), Str("v"), {0x06}, Str("x"), {0x04, 0x07},
                 {0x0A, 0x01, 0x06, 0x06, 0x04, 0x08}}));
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), 2u);
  auto* first = d.values[0].as<NativeObject>();
  auto* second = d.values[1].as<NativeObject>();
  // Equal description pointers show that the second object shared the class instead of rebuilding
  // it.
  EXPECT_EQ(first->classInfo(), second->classInfo());
  EXPECT_STREQ(first->classInfo()->className(), "C");
  EXPECT_STREQ(first->classInfo()->sealedMemberName(1), "v");
  EXPECT_STREQ(first->sealedMemberValue("k")->text(), "x");
  EXPECT_EQ(first->sealedMemberValue("v")->integer(), 7);
  EXPECT_STREQ(second->sealedMemberValue("k")->text(), "x");
  EXPECT_EQ(second->sealedMemberValue("v")->integer(), 8);
  // One traits entry and four strings for two objects show that the second object referenced the
  // class and the string x rather than defining them again.
  EXPECT_EQ(d.decoder.lookup().traitsCount(), 1u);
  EXPECT_EQ(d.decoder.lookup().objectCount(), 2u);
  EXPECT_EQ(d.decoder.lookup().stringCount(), 4u);
}

// The second item of each stream reuses the class and is cut or corrupted where a member value
// sits at the very end of the input.
TEST(TavoObjects, MemberValueAtTheEndOfTheInput) {
  // Defines class C with members k and v; every case appends its second item after it.
  const Bytes first = Cat({{0x0A, 0x23}, Str("C"), Str("k"), Str("v"), {0x06}, Str("x"), {0x04, 0x07}});
  struct Case {
    Bytes second;
    int32_t error;
  } cases[] = {
      {{0x0A, 0x01, 0x06}, kErrorEndOfData},                    // marker, then nothing
      {{0x0A, 0x01, 0x06, 0x86}, kErrorEndOfData},              // half a two-byte reference
      {{0x0A, 0x01, 0x06, 0x7E, 0x04, 0x01}, kErrorFormat},     // reference 63: no such string
      {{0x0A, 0x01, 0x06, 0x81, 0x00, 0x04, 0x01}, kErrorFormat},  // reference 64: no such string
      {{0x0A, 0x01, 0x06, 0x06, 0x04}, kErrorEndOfData},        // integer marker, then nothing
      {{0x0A, 0x01, 0x06, 0x06, 0x04, 0x81}, kErrorEndOfData},  // half a two-byte integer
      {{0x0A, 0x01, 0x06, 0x06, 0x04, 0x81, 0x00}, kErrorNone},
      {{0x0A, 0x01, 0x06, 0x06, 0x06, 0x06}, kErrorNone},        // string reference last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.second));
    Decoded d(Cat({first, c.second}));
    EXPECT_EQ(d.error, c.error);
    // On error only the first object is kept.
    ASSERT_EQ(d.values.size(), c.error == kErrorNone ? 2u : 1u);
    if (c.error != kErrorNone) continue;
    auto* second = d.values[1].as<NativeObject>();
    EXPECT_STREQ(second->sealedMemberValue("k")->text(), "x");
    const TavoValue* v = second->sealedMemberValue("v");
    // Cases ending in the string-reference byte expect the text x, the others the integer 128.
    if (c.second.back() == 0x06) {
      EXPECT_STREQ(v->text(), "x");
    } else {
      EXPECT_EQ(v->integer(), 128);
    }
  }
}

TEST(TavoObjects, SealedThenDynamic) {
  // The sealed member is read first, then one dynamic member before the empty name.
  Decoded d(Cat({{0x0A, 0x1B, 0x01}, Str("s"), {0x04, 0x01}, Str("d"), {0x04, 0x02, 0x01}}));
  ASSERT_EQ(d.error, kErrorNone);
  auto* object = d.values[0].as<GenericObject>();
  EXPECT_EQ(object->sealedMemberValue("s")->integer(), 1);
  ASSERT_EQ(object->dynamicMembers()->count(), 1u);
  EXPECT_EQ(object->dynamicMembers()->value(0).integer(), 2);
}

TEST(TavoObjects, RepeatedSealedNameFillsTheFirstSlot) {
  // The class names k twice; both values land in slot 0, the later replacing the earlier, and slot
  // 1 is never filled, so it reads as null.
  Decoded d(Cat({{0x0A, 0x23, 0x01}, Str("k"), {0x00, 0x04, 0x01, 0x04, 0x02}}));
  ASSERT_EQ(d.error, kErrorNone);
  auto* object = d.values[0].as<GenericObject>();
  EXPECT_EQ(object->slot(0)->integer(), 2);
  EXPECT_EQ(object->slot(1), nullptr);
  EXPECT_EQ(object->sealedMemberValue("k")->integer(), 2);
}

TEST(TavoObjects, ManyRepeatedNamesAreReadInLinearTime) {
  // 20000 members all named "m": every value lands in slot 0.
  const uint32_t n = 20000;
  Bytes bytes = Cat({{0x0A}, testing::U29(n * 16 + 3), {0x01}, Str("m")});
  for (uint32_t i = 1; i < n; ++i) bytes.push_back(0x00);
  for (uint32_t i = 0; i < n; ++i) bytes.insert(bytes.end(), {0x04, 0x01});
  // Changing the last value to 9 shows that each later value overwrites slot 0.
  bytes.back() = 0x09;
  Decoded d(bytes);
  ASSERT_EQ(d.error, kErrorNone);
  auto* object = d.values[0].as<GenericObject>();
  EXPECT_EQ(object->slot(0)->integer(), 9);
  // The work: a few index probes per member name, not a scan of the names before it.
  auto* info = static_cast<NativeDynamicClassInfo*>(object->classInfo());
  EXPECT_GT(info->nameProbes(), 0u);
  // At most 4 probes per member, where a scan of the earlier names would take about 20000 * 20000
  // / 2 = 200 million comparisons.
  EXPECT_LT(info->nameProbes(), 4u * n);
}

TEST(TavoObjects, ClassListCaseRules) {
  // Registered in two lists at once; neither deletes it, since the default ownedByClassList is
  // false.
  struct Info final : NativeClassInfo {
    NativeObject* createInstance(NativeTavoContext*) override { return nullptr; }
    const char* className() const override { return "MixedCase"; }
    int32_t sealedMemberCount() const override { return 0; }
    const char* sealedMemberName(int32_t) const override { return nullptr; }
  } info;
  // Flag 0 makes look-ups ignore case, while kCaseSensitive requires the exact spelling.
  ClassListImpl insensitive(15, 0);
  ASSERT_TRUE(insensitive.registerClass(&info));
  EXPECT_EQ(insensitive.find("MIXEDCASE"), &info);
  ClassListImpl sensitive(15, VarHashTable::kCaseSensitive);
  ASSERT_TRUE(sensitive.registerClass(&info));
  EXPECT_EQ(sensitive.find("MIXEDCASE"), nullptr);
  EXPECT_EQ(sensitive.find("MixedCase"), &info);
}

TEST(TavoObjects, RegisteredClassThatCannotCreateIsResourceError) {
  // A registered class whose createInstance returns null makes decoding fail with kErrorResource.
  struct Info final : NativeClassInfo {
    NativeObject* createInstance(NativeTavoContext*) override { return nullptr; }
    const char* className() const override { return "N"; }
    int32_t sealedMemberCount() const override { return 0; }
    const char* sealedMemberName(int32_t) const override { return nullptr; }
  } info;
  Bytes bytes = Cat({{0x0A, 0x03}, Str("N")});
  StreamDecoder decoder(bytes.data(), bytes.size());
  decoder.context().classList->registerClass(&info);
  TavoValue v;
  EXPECT_FALSE(decoder.next(v));
  EXPECT_EQ(decoder.error(), kErrorResource);
  // The traits are still recorded, as a wrapper around the registered class.
  EXPECT_NE(dynamic_cast<NativeClassInfoWrapper*>(decoder.lookup().getTraits(0)), nullptr);
}

TEST(TavoHashTable, GrowsAndReplaces) {
  HashTable owned(4);
  // 100 keys in a table built with 4 buckets force it to grow to at least 200.
  for (uintptr_t k = 0; k < 100; ++k) ASSERT_TRUE(owned.insert(k, k * 2));
  EXPECT_EQ(owned.count(), 100u);
  EXPECT_GE(owned.capacity(), 200u);
  uintptr_t v = 0;
  EXPECT_TRUE(owned.find(42, &v));
  EXPECT_EQ(v, 84u);
  // An existing key replaces its value without changing the count.
  owned.insert(42, 1);
  EXPECT_EQ(owned.count(), 100u);
  EXPECT_TRUE(owned.find(42, &v));
  EXPECT_EQ(v, 1u);
  // A table built with 0 buckets refuses every insert.
  HashTable none(0);
  EXPECT_FALSE(none.insert(1, 1));  // no bucket array
}

}  // namespace
}  // namespace NativeTavo
