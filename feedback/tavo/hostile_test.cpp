// Streams built to make the decoder work or allocate far beyond their size, streams of small
// containers that must still decode, and the error states of short or malformed streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "feedback/tavo/hostile_streams.h"
#include "testing/heap_counter.h"

namespace NativeTavo {
namespace {

using namespace testing;

// Decodes a whole stream; peak is the most heap held at once beyond what was held before.
// With `reencode`, every value is also written into one stream (its heap counted in the peak),
// so that two decodes can be compared byte for byte.
struct Measured {
  explicit Measured(const Bytes& bytes, StreamDecoder::Input input = StreamDecoder::Input::kCopy,
                    bool reencode = false) {
    const brivo::testing::HeapPeak heap;
    {
      StreamDecoder decoder(bytes.data(), bytes.size(), input);
      TavoValue v;
      while (decoder.next(v)) {
        ++values;
        if (reencode) reencoded.output().writeValue(v);
      }
      v.clear();
      error = decoder.error();
      offset = decoder.offset();
      strings = decoder.lookup().stringCount();
      traits = decoder.lookup().traitsCount();
      objects = decoder.lookup().objectCount();
    }
    peak = heap.AboveStart();
  }
  int32_t error = 0;
  size_t values = 0;
  size_t peak = 0;
  uint64_t offset = 0;
  uint32_t strings = 0, traits = 0, objects = 0;
  StreamEncoder reencoded;
};

// A usage stream of about `bytes` bytes, cut to exactly that length (so it may end mid-item).
Bytes UsageStream(size_t bytes) {
  UsageStreamWriter writer;
  for (uint32_t i = 0; writer.size() < bytes; ++i) {
    writer.item(".tlm.version", 3);
    writer.item(".analytics.useragent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    writer.item(".analytics.api", ("brivo.display::Class" + std::to_string(i % 50)).c_str());
    writer.item(".analytics.mvx.version", static_cast<int32_t>(i));
  }
  Bytes b = writer.bytes();
  b.resize(bytes);
  return b;
}

TEST(TavoErrorStates, ShortAndMalformedStreamsKeepTheirRegistrations) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t error;
    uint32_t traits, objects;
  } cases[] = {
      {"signed vector of 2 with 4 bytes: registered, then end of data", {0x0D, 0x05, 0x00, 1, 2, 3, 4}, kErrorEndOfData, 0, 1},
      {"member name reference 1 with an empty table: traits registered", {0x0A, 0x23, 0x01, 0x02}, kErrorFormat, 1, 0},
      {"member name reference 0 with an empty table", {0x0A, 0x33, 0x01, 0x00}, kErrorFormat, 1, 0},
      {"marker 18 as a sealed value", {0x0A, 0x23, 0x01, 0x03, 'a', 0x03, 'b', 0x12}, kErrorFormat, 1, 1},
      {"marker 18 after an object by traits reference",
       {0x0A, 0x23, 0x01, 0x03, 'a', 0x03, 'b', 0x04, 0x01, 0x04, 0x02, 0x0A, 0x01, 0x12}, kErrorFormat, 1, 2},
      {"marker 18 as the element of a vector of values", {0x10, 0x05, 0x00, 0x01, 0x12}, kErrorFormat, 0, 1},
      {"type name reference 0 with an empty table", {0x10, 0x07, 0x00, 0x00}, kErrorFormat, 0, 1},
      {"vector of values of 2 with one element", {0x10, 0x05, 0x00, 0x01, 0x01}, kErrorEndOfData, 0, 1},
      {"sealed values missing after the traits", {0x0A, 0x23, 0x01, 0x03, 'a', 0x03, 'b', 0x04, 0x01}, kErrorEndOfData, 1, 1},
  };
  for (const Case& c : cases) {
    StreamDecoder decoder(c.bytes.data(), c.bytes.size());
    TavoValue v;
    while (decoder.next(v)) {
    }
    v.clear();
    EXPECT_EQ(decoder.error(), c.error) << c.what;
    EXPECT_EQ(decoder.lookup().traitsCount(), c.traits) << c.what;
    EXPECT_EQ(decoder.lookup().objectCount(), c.objects) << c.what;
  }
}


// Every construction decodes; the figure that the fault inflated stays proportionate. Before the
// fixes, the string constructions peaked near 500 times their size (2 000 times for member
// names) and the colliding keys took seconds each.
TEST(TavoHostile, StringReferencesShareOneText) {
  for (const HostileStream& s : AmplifyingStreams(100 * 1024)) {
    Measured m(s.bytes);
    EXPECT_EQ(m.error, kErrorNone) << s.name;
    // The text once, plus a few hundred bytes per container that refers to it.
    EXPECT_LT(m.peak, 8 * s.bytes.size()) << s.name << ": peak " << m.peak << " for " << s.bytes.size() << " bytes";
  }
}

TEST(TavoHostile, CollidingKeysCostFewProbesEach) {
  const uint32_t n = 20000;
  for (const HostileStream& s : CollidingStreams(n)) {
    StreamDecoder decoder(s.bytes.data(), s.bytes.size());
    TavoValue v;
    ASSERT_TRUE(decoder.next(v)) << s.name;
    EXPECT_EQ(decoder.error(), kErrorNone) << s.name;
    uint64_t probes = 0;
    if (auto* d = v.as<TavoDictionary>()) {
      auto* impl = static_cast<TavoDictionaryImpl*>(d);
      EXPECT_EQ(impl->size(), n) << s.name;  // NaN keys never match: all of them stay
      probes = impl->probes();
    } else if (auto* a = v.as<TavoArray>()) {
      EXPECT_EQ(a->denseCount(), static_cast<int32_t>(n)) << s.name;
      probes = a->tableProbes();
    } else {
      ADD_FAILURE() << s.name << ": unexpected kind " << v.kind();
    }
    // A chain walk per look-up would take about n * n / 2 probes.
    EXPECT_LT(probes, 8ull * n) << s.name;
    v.clear();
  }
}

TEST(TavoHostile, DictionaryOrderStillFollowsTheTableHash) {
  // Keys 299 down to 0 fill a table of 512 buckets, several keys to some buckets: the order
  // written is bucket by bucket (table hash of the "%d" text), then insertion order.
  std::vector<Bytes> keys;
  for (int i = 299; i >= 0; --i) keys.push_back(Cat({{kMarkerInteger}, U29(static_cast<uint32_t>(i))}));
  Decoded d(DictionaryOf(keys));
  ASSERT_EQ(d.error, kErrorNone);
  auto* dict = static_cast<TavoDictionaryImpl*>(d.values[0].as<TavoDictionary>());
  std::vector<std::pair<uint32_t, int32_t>> seen;
  dict->forEach([&](const TavoValue& key, const TavoValue&) {
    seen.emplace_back(DictionaryKeyTraits::Hash(key) % 512, key.integer());
  });
  ASSERT_EQ(seen.size(), 300u);
  for (size_t i = 1; i < seen.size(); ++i) {
    ASSERT_LE(seen[i - 1].first, seen[i].first) << i;
    // Same bucket: inserted earlier comes first, and keys were inserted in falling order.
    if (seen[i - 1].first == seen[i].first) {
      EXPECT_GT(seen[i - 1].second, seen[i].second) << i;
    }
  }
}

TEST(TavoHostile, SmallContainersDecode) {
  for (const HostileStream& s : SmallContainerStreams()) {
    Measured m(s.bytes);
    EXPECT_EQ(m.error, kErrorNone) << s.name;
    EXPECT_GT(m.values, 0u) << s.name;
  }
  // An empty dictionary or array costs only itself: no buckets, buffers or tables yet.
  Measured dictionaries(SmallContainerStreams()[0].bytes);
  EXPECT_LT(dictionaries.peak, 200u * 1000) << dictionaries.peak;
  Measured arrays(SmallContainerStreams()[2].bytes);
  EXPECT_LT(arrays.peak, 200u * 1900) << arrays.peak;
}

TEST(TavoHostile, AmplifyingStreamsStillFailWithinTheBudget) {
  struct Case { const char* what; Bytes bytes; } cases[] = {
      {"100 000 one-value arrays", Repeat({kMarkerArray, 0x03, 0x01, kMarkerInteger, 0x00}, 100000)},
      {"vector of 500 000 boxed nulls", Cat({{kMarkerValueVector}, U29(1000001), {0x00, 0x01}, Repeat({kMarkerNull}, 500000)})},
  };
  for (const Case& c : cases) {
    Measured m(c.bytes);
    EXPECT_EQ(m.error, kErrorResource) << c.what;
    uint64_t budget = std::max<uint64_t>(kMinDecodeBudget, kBudgetPerInputByte * c.bytes.size());
    // The budget, plus what is not charged (the input and its tables, one container's overshoot).
    EXPECT_LT(m.peak, budget + 4 * c.bytes.size() + 64 * 1024) << c.what << ": peak " << m.peak;
  }
}

TEST(TavoHostile, BorrowedBytesDecodeAsACopyDoes) {
  std::vector<HostileStream> streams = AmplifyingStreams(20000);
  for (HostileStream& s : SmallContainerStreams()) streams.push_back(std::move(s));
  streams.push_back({"usage items", UsageStream(100000)});
  streams.push_back({"usage items cut short", UsageStream(99999)});
  streams.push_back({"object by traits reference, then marker 18",
                     {0x0A, 0x23, 0x01, 0x03, 'a', 0x03, 'b', 0x04, 0x01, 0x04, 0x02, 0x0A, 0x01, 0x12}});
  streams.push_back({"one-value arrays past the budget", Repeat({kMarkerArray, 0x03, 0x01, kMarkerInteger, 0x00}, 100000)});
  streams.push_back({"empty", {}});
  for (const HostileStream& s : streams) {
    const Measured copied(s.bytes, StreamDecoder::Input::kCopy, true);
    const Measured borrowed(s.bytes, StreamDecoder::Input::kBorrow, true);
    EXPECT_EQ(borrowed.error, copied.error) << s.name;
    EXPECT_EQ(borrowed.values, copied.values) << s.name;
    EXPECT_EQ(borrowed.offset, copied.offset) << s.name;
    EXPECT_EQ(borrowed.strings, copied.strings) << s.name;
    EXPECT_EQ(borrowed.traits, copied.traits) << s.name;
    EXPECT_EQ(borrowed.objects, copied.objects) << s.name;
    EXPECT_EQ(borrowed.reencoded.bytes(), copied.reencoded.bytes()) << s.name;
  }
  // The copy is what borrowing saves.
  const Bytes usage = UsageStream(1 << 20);
  const Measured copied(usage, StreamDecoder::Input::kCopy);
  const Measured borrowed(usage, StreamDecoder::Input::kBorrow);
  EXPECT_GE(copied.peak, borrowed.peak + usage.size()) << copied.peak << " " << borrowed.peak;
}

TEST(TavoHostile, WritingALongChainOfReferencesIsBounded) {
  // Each array refers to the one before it; writing the last one writes the whole chain.
  Decoded d(ArrayChain(3000));
  ASSERT_EQ(d.error, kErrorNone);
  ASSERT_EQ(d.values.size(), 3000u);
  StreamEncoder deep;
  deep.output().writeValue(d.values.back());
  EXPECT_TRUE(deep.output().truncated());
  EXPECT_LT(deep.size(), 256u * 8);  // nested no deeper than the writer's bound
  StreamEncoder shallow;
  shallow.output().writeValue(d.values[100]);
  EXPECT_FALSE(shallow.output().truncated());
  Decoded back(shallow.bytes());
  EXPECT_EQ(back.error, kErrorFormat);  // 101 levels exceed the reader's nesting bound
}

}  // namespace
}  // namespace NativeTavo
