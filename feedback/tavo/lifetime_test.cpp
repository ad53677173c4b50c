#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feedback/tavo/test_support.h"

namespace NativeTavo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Str;
using testing::U29;

// A registered native class whose instances count their destructions.
struct Tracked final : NativeObject {
  static int live;
  static int destroyed;
  explicit Tracked(NativeClassInfo* i) : info(i) { ++live; }
  ~Tracked() override {
    Tracked::dropReferences();
    ++destroyed;
    --live;
  }
  NativeClassInfo* classInfo() const override { return info; }
  void writeSealedValues(NativeObjectOutput& out) override { out.writeValue(member); }
  bool readSealedMember(NativeObjectInput& in, const char* name) override {
    if (std::strcmp(name, "m") != 0) return false;
    TavoValue v;
    in.readValue(v);
    member = std::move(v);
    return true;
  }
  bool readDynamicMember(NativeObjectInput&, const char*) override { return false; }
  const TavoValue* sealedMemberValue(const char*) const override { return &member; }
  void dropReferences() override { member.clear(); }
  NativeClassInfo* info;
  TavoValue member;
};
int Tracked::live = 0;
int Tracked::destroyed = 0;

struct TrackedClass final : NativeClassInfo {
  NativeObject* createInstance(NativeTavoContext*) override { return new Tracked(this); }
  const char* className() const override { return "T"; }
  int32_t sealedMemberCount() const override { return 1; }
  const char* sealedMemberName(int32_t i) const override { return i == 0 ? "m" : nullptr; }
};

class TavoLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::live = 0;
    Tracked::destroyed = 0;
  }
  TrackedClass trackedClass;
};

// {m: {m: <ref 0>}}: A holds B, B refers back to A.
const Bytes kCycle = Cat({{0x0A, 0x13}, Str("T"), Str("m"), {0x0A, 0x01, 0x0A, 0x00}});

TEST_F(TavoLifetime, CycleFormsOneGroupFreedOnce) {
  {
    StreamDecoder decoder(kCycle.data(), kCycle.size());
    decoder.context().classList->registerClass(&trackedClass);
    NativeObject* a = nullptr;
    ASSERT_TRUE(decoder.input().readObject(a));
    ASSERT_NE(a, nullptr);
    RefGroup* group = a->group();
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->open());
    EXPECT_EQ(group->count(), 2);  // one registration each
    EXPECT_EQ(group->members().size(), 2u);
    auto* b = static_cast<Tracked*>(a)->member.as<Tracked>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->group(), group);
    EXPECT_EQ(decoder.input().openGroup(), nullptr);
    {
      TavoValue holder = TavoValue::Object(kMarkerObject, a);
      EXPECT_EQ(group->count(), 3);
    }
    EXPECT_EQ(group->count(), 2);
    EXPECT_EQ(Tracked::live, 2);
  }
  EXPECT_EQ(Tracked::live, 0);
  EXPECT_EQ(Tracked::destroyed, 2);
}

TEST_F(TavoLifetime, HolderOutlivingTheLookupKeepsTheGroup) {
  TavoValue holder;
  {
    StreamDecoder decoder(kCycle.data(), kCycle.size());
    decoder.context().classList->registerClass(&trackedClass);
    ASSERT_TRUE(decoder.next(holder));
    ASSERT_EQ(holder.object()->group()->count(), 3);
    // Native classes do not depend on the lookup's traits, so they may outlive it.
  }
  EXPECT_EQ(Tracked::live, 2);
  holder.clear();
  EXPECT_EQ(Tracked::live, 0);
  EXPECT_EQ(Tracked::destroyed, 2);
}

TEST_F(TavoLifetime, GraphWithoutCyclesFormsNoGroup) {
  // A {m: B {m: null}}, then C {m: <ref A>}: a reference to a completed value.
  Bytes bytes = Cat({{0x0A, 0x13}, Str("T"), Str("m"), {0x0A, 0x01, 0x01}, {0x0A, 0x01, 0x0A, 0x00}});
  {
    StreamDecoder decoder(bytes.data(), bytes.size());
    decoder.context().classList->registerClass(&trackedClass);
    TavoValue a, c;
    ASSERT_TRUE(decoder.next(a));
    ASSERT_TRUE(decoder.next(c));
    EXPECT_EQ(a.object()->group(), nullptr);
    EXPECT_EQ(c.object()->group(), nullptr);
    EXPECT_EQ(a.object()->referenceCount(), 3);  // lookup, holder a, member of C
    EXPECT_EQ(Tracked::live, 3);
    c.clear();
    EXPECT_EQ(Tracked::live, 3);  // the lookup still holds C
  }
  EXPECT_EQ(Tracked::live, 0);
  EXPECT_EQ(Tracked::destroyed, 3);
}

TEST_F(TavoLifetime, RegistrationMovesGroupCountAwayFromZero) {
  ReferenceTable table;
  ReferenceLookup lookup;
  NativeTavoContext context(&table, &lookup);
  TavoBuffer in(&context);
  auto* x = new TavoDate(1);
  lookup.addObject(x);
  EXPECT_EQ(x->registrationTag(), 1u);
  ASSERT_TRUE(in.push(x));
  in.cycleCheck(x);
  RefGroup* group = x->group();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->count(), -2);  // open: complement of one registration
  Register(x);
  EXPECT_EQ(group->count(), -3);
  in.pop();
  EXPECT_EQ(group->count(), 2);  // closed
  Register(x);
  EXPECT_EQ(group->count(), 3);
  Release(x);
  Release(x);
  EXPECT_EQ(group->count(), 1);
  // The lookup's release frees the group and its member.
}

TEST_F(TavoLifetime, LongChainIsFreedWithoutRecursion) {
  // Item i refers to item i-1; dropping the lookup releases the newest last, which would
  // otherwise free the whole chain recursively.
  const uint32_t n = 200000;
  Bytes bytes = Cat({{0x0A, 0x13}, Str("C"), Str("m"), {0x01}});
  for (uint32_t i = 1; i < n; ++i) {
    bytes.insert(bytes.end(), {0x0A, 0x01, 0x0A});
    Bytes ref = U29((i - 1) * 2);
    bytes.insert(bytes.end(), ref.begin(), ref.end());
  }
  StreamDecoder decoder(bytes.data(), bytes.size());
  TavoValue v;
  uint32_t count = 0;
  while (decoder.next(v)) ++count;
  EXPECT_EQ(count, n);
  EXPECT_EQ(decoder.error(), kErrorNone);
}

// A registered class that knows nothing of the library's teardown: its destructor releases
// the value it holds, and it records when its destructor runs and when its memory is freed.
std::vector<std::string> g_events;
struct Plain final : NativeObject {
  NativeClassInfo* info;
  TavoValue member;
  std::string name;
  explicit Plain(NativeClassInfo* i) : info(i) {}
  ~Plain() override {
    // Looks at the member it releases: a member freed already would be a use after free.
    if (RCObj* held = member.object()) g_events.push_back("destroy " + name + " holding " + std::to_string(static_cast<int>(held->valueKind())));
    else g_events.push_back("destroy " + name);
    member.clear();
  }
  Deallocate deallocator() const override {
    return [](void* memory) {
      g_events.push_back("free");
      ::operator delete(memory);
    };
  }
  NativeClassInfo* classInfo() const override { return info; }
  void writeSealedValues(NativeObjectOutput& out) override { out.writeValue(member); }
  bool readSealedMember(NativeObjectInput& in, const char*) override {
    name = "object" + std::to_string(in.lookup()->getObject(0) == this ? 0 : 1);
    TavoValue v;
    in.readValue(v);
    member = std::move(v);
    return true;
  }
  bool readDynamicMember(NativeObjectInput&, const char*) override { return false; }
  const TavoValue* sealedMemberValue(const char*) const override { return &member; }
};
struct PlainClass final : NativeClassInfo {
  NativeObject* createInstance(NativeTavoContext*) override { return new Plain(this); }
  const char* className() const override { return "T"; }
  int32_t sealedMemberCount() const override { return 1; }
  const char* sealedMemberName(int32_t i) const override { return i == 0 ? "m" : nullptr; }
};

TEST_F(TavoLifetime, GroupRunsEveryDestructorBeforeFreeingAnyMember) {
  g_events.clear();
  PlainClass plainClass;
  {
    StreamDecoder decoder(kCycle.data(), kCycle.size());
    decoder.context().classList->registerClass(&plainClass);
    TavoValue a;
    ASSERT_TRUE(decoder.next(a));
    ASSERT_NE(a.object()->group(), nullptr);
    a.clear();
  }
  // Each destructor still sees the other member alive (kind 10 = object).
  std::vector<std::string> expected = {"destroy object1 holding 10", "destroy object0 holding 10", "free", "free"};
  if (g_events.size() == 4 && g_events[0].find("object0") != std::string::npos) std::swap(expected[0], expected[1]);
  EXPECT_EQ(g_events, expected);
}

TEST_F(TavoLifetime, HoldersOfOpenGroupMembersDieWithTheGroup) {
  // Holders that take a reference on a group member while the group is still open must not
  // outlive that member (ASan reports the use after free if they do).
  struct Case { const char* what; Bytes bytes; } cases[] = {
      {"array X = [C {m: X}, [C]]: the inner array refers to C after C was completed",
       Cat({{0x09, 0x05, 0x01, 0x0A, 0x13}, Str("T"), Str("m"), {0x09, 0x00, 0x09, 0x03, 0x01, 0x0A, 0x02}})},
      {"array X = [X, vector of values [X]]: the box refers to X",
       {0x09, 0x05, 0x01, 0x09, 0x00, 0x10, 0x03, 0x00, 0x01, 0x09, 0x00}},
      {"found by fuzzing: nested arrays and boxes referring to the outer array",
       {0x09, 0x21, 0x01, 0x00, 0x09, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x09, 0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x04, 0xB4, 0x00, 0x00, 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00, 0x01, 0x09, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = testing::HeapInUse();
    {
      StreamDecoder decoder(c.bytes.data(), c.bytes.size());
      TavoValue v;
      std::vector<TavoValue> kept;
      while (decoder.next(v)) kept.push_back(v);
      // Every container was closed: no group is left open, and each holder of a group member
      // joined the group, so values kept past the lookup keep the whole group.
      EXPECT_EQ(decoder.input().openGroup(), nullptr);
      EXPECT_EQ(decoder.input().depth(), 0u);
      for (const TavoValue& k : kept) {
        if (RCObj* o = k.object(); o && o->group()) {
          EXPECT_GT(o->group()->count(), 0);
        }
      }
      v.clear();
      decoder.lookup().clearObjects();
      kept.clear();
    }
    // Everything the stream made is gone once its last holder and the decoder are.
    EXPECT_EQ(testing::HeapInUse(), before);
  }
}

// Items of class "I" {k, v}: item 0 brings the class and the string "a" inline, items 1 and 2
// ({k: "a", v: 7} and {k: "a", v: 8}) bring nothing new, so the decoder may let them go once
// nobody holds them.
const Bytes kItems = Cat({{0x0A, 0x23}, Str("I"), Str("k"), Str("v"), {0x06}, Str("a"), {0x04, 0x05},
                          {0x0A, 0x01, 0x06, 0x06, 0x04, 0x07}, {0x0A, 0x01, 0x06, 0x06, 0x04, 0x08}});

// A value as text, members and elements included (objects by class and member values).
std::string Describe(const TavoValue& v, int depth = 0) {
  if (depth > 8) return "...";
  if (const char* t = v.text()) return std::string("\"") + t + "\"";
  if (v.kind() == kMarkerInteger) return std::to_string(v.integer());
  if (auto* o = v.as<NativeObject>()) {
    NativeClassInfo* info = o->classInfo();
    std::string out = std::string(info->className()) + "{";
    for (int32_t i = 0; i < info->sealedMemberCount(); ++i) {
      const TavoValue* m = o->sealedMemberValue(info->sealedMemberName(i));
      out += std::string(info->sealedMemberName(i)) + ":" + (m ? Describe(*m, depth + 1) : "-") + " ";
    }
    return out + "}";
  }
  if (auto* a = v.as<TavoArray>()) {
    std::string out = "[";
    for (const TavoValue& e : a->denseValues()) out += Describe(e, depth + 1) + " ";
    return out + "]";
  }
  return "kind " + std::to_string(v.kind());
}

// Every top-level value described, decoding with one record (items nobody holds are let go) or
// keeping every value (nothing is let go).
std::vector<std::string> DescribeStream(const Bytes& bytes, bool keepAll) {
  StreamDecoder decoder(bytes.data(), bytes.size());
  std::vector<std::string> out;
  std::vector<TavoValue> kept;
  TavoValue v;
  while (decoder.next(v)) {
    out.push_back(Describe(v));
    if (keepAll) kept.push_back(v);
  }
  out.push_back("error " + std::to_string(decoder.error()));
  v.clear();
  kept.clear();
  return out;
}

TEST_F(TavoLifetime, ItemsLetGoAreReadAgainWhenReferred) {
  struct Case { const char* what; Bytes tail; } cases[] = {
      {"a top-level reference to item 1", {0x0A, 0x02}},
      {"references to items 2 and 1 in an array", {0x09, 0x05, 0x01, 0x0A, 0x04, 0x0A, 0x02}},
      {"an item whose value is item 1", {0x0A, 0x01, 0x06, 0x06, 0x0A, 0x02}},
      {"item 1 referred to twice", {0x0A, 0x02, 0x09, 0x03, 0x01, 0x0A, 0x02}},
      {"a reference past the last object", {0x0A, 0x0A}},
      // Item 3 brings the string "b" (kept: reading it again would register "b" a second time
      // and shift the index of "c", which the last item refers to).
      {"an item that brought a string, referred to later",
       Cat({{0x0A, 0x01, 0x06}, Str("b"), {0x04, 0x07}, {0x0A, 0x06}, {0x0A, 0x01, 0x06}, Str("c"), {0x04, 0x01},
            {0x0A, 0x01, 0x06, 0x0A, 0x04, 0x02}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = Cat({kItems, c.tail});
    EXPECT_EQ(DescribeStream(bytes, false), DescribeStream(bytes, true));
  }
}

TEST_F(TavoLifetime, ItemNobodyHoldsIsLetGoAndItsChargeGivenBack) {
  StreamDecoder decoder(kItems.data(), kItems.size());
  TavoValue v;
  ASSERT_TRUE(decoder.next(v));
  ASSERT_TRUE(decoder.next(v));
  const RCObj* item1 = v.object();
  const uint64_t charged = decoder.input().charged();
  ASSERT_TRUE(decoder.next(v));
  // Item 1 is gone from the lookup (its entry keeps its offset), and its charge with it: item 2
  // costs the budget nothing more.
  EXPECT_FALSE(decoder.lookup().holdsObject(1, item1));
  EXPECT_EQ(decoder.lookup().objectCount(), 3u);
  EXPECT_EQ(decoder.input().charged(), charged);
  // Item 0 brought strings and its class: it stays.
  EXPECT_NE(decoder.lookup().getObject(0), nullptr);
  v.clear();
}

// The next item of a class takes the memory of the one let go of just before it, whole: it
// must start as a new value, with no member of the old one and no holder.
TEST_F(TavoLifetime, ItemInTheMemoryOfOneLetGoStartsAsANewValue) {
  struct Case {
    const char* what;
    Bytes tail;  // item 3
    bool decodes;
    std::string item3;
  } cases[] = {
      {"a whole item", {0x0A, 0x01, 0x06, 0x06, 0x04, 0x09}, true, "I{k:\"a\" v:9 }"},
      // Its members are missing: both slots stay empty, not item 2's "a" and 8.
      {"an item cut after its class", {0x0A, 0x01}, false, "I{k:- v:- }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = Cat({kItems, c.tail});
    StreamDecoder decoder(bytes.data(), bytes.size());
    TavoValue v;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(decoder.next(v));
    const RCObj* item2 = v.object();
    EXPECT_EQ(decoder.next(v), c.decodes);
    // Item 2 was let go of when item 3 was read (and item 3 may have its memory).
    EXPECT_FALSE(decoder.lookup().holdsObject(2, item2));
    const RCObj* item3 = decoder.lookup().getObject(3);
    ASSERT_NE(item3, nullptr);
    TavoValue held;
    held.fillObject(kMarkerObject, const_cast<RCObj*>(item3));  // acquires it
    EXPECT_EQ(Describe(held), c.item3);
    held.clear();
    if (c.decodes) {
      // Held by nothing but the lookup once the caller lets go: let go of in its turn.
      EXPECT_FALSE(decoder.next(v));
      EXPECT_FALSE(decoder.lookup().holdsObject(3, item3));
    }
  }
}

TEST_F(TavoLifetime, ItemsHeldOrWrittenByAddressAreKept) {
  const Bytes bytes = Cat({kItems, {0x0A, 0x02}});
  {
    // Held by the caller: a later reference gives the very same object.
    StreamDecoder decoder(bytes.data(), bytes.size());
    TavoValue v, held;
    ASSERT_TRUE(decoder.next(v));
    ASSERT_TRUE(decoder.next(held));
    ASSERT_TRUE(decoder.next(v));
    ASSERT_TRUE(decoder.next(v));
    EXPECT_EQ(v.object(), held.object());
    EXPECT_TRUE(decoder.lookup().holdsObject(1, held.object()));
  }
  {
    // Written through an encoder, whose table knows it by address: no later item of its class
    // may take that address, so none is let go from then on.
    StreamDecoder decoder(bytes.data(), bytes.size());
    StreamEncoder encoder;
    TavoValue v;
    ASSERT_TRUE(decoder.next(v));
    ASSERT_TRUE(decoder.next(v));
    const RCObj* item1 = v.object();
    encoder.output().writeValue(v);
    ASSERT_TRUE(decoder.next(v));
    EXPECT_TRUE(decoder.lookup().holdsObject(1, item1));
    const RCObj* item2 = v.object();
    ASSERT_TRUE(decoder.next(v));
    EXPECT_TRUE(decoder.lookup().holdsObject(2, item2));
    EXPECT_EQ(v.object(), item1);
  }
}

TEST_F(TavoLifetime, ResetToMarkUndoesRegistrations) {
  Bytes bytes = Cat({{0x06}, Str("a"), {0x08, 0x01}, testing::DoubleBytes(1), {0x06}, Str("b"), {0x08, 0x01},
                     testing::DoubleBytes(2)});
  StreamDecoder decoder(bytes.data(), bytes.size());
  TavoValue v;
  ASSERT_TRUE(decoder.next(v));
  ASSERT_TRUE(decoder.next(v));
  decoder.lookup().mark();
  ASSERT_TRUE(decoder.next(v));
  ASSERT_TRUE(decoder.next(v));
  v.clear();
  EXPECT_EQ(decoder.lookup().stringCount(), 2u);
  EXPECT_EQ(decoder.lookup().objectCount(), 2u);
  decoder.lookup().resetToMark();
  EXPECT_EQ(decoder.lookup().stringCount(), 1u);
  EXPECT_EQ(decoder.lookup().objectCount(), 1u);
  EXPECT_EQ(decoder.lookup().footprint(), 2u * 4 + 88);
}

}  // namespace
}  // namespace NativeTavo
