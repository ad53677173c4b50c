#include "feedback/core/usage_extraction.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <tuple>

#include "feedback/core/native_user_data_tree.h"
#include "feedback/testing/sender_test_support.h"
#include "feedback/tavo/hostile_streams.h"
#include "feedback/tavo/tavo.h"
#include "feedback/tavo/test_support.h"

namespace brivo::feedback {
namespace {

using Bytes = std::vector<std::uint8_t>;
using NativeTavo::UsageStreamWriter;
using NativeTavo::testing::Cat;
using NativeTavo::testing::Str;

const MachineNames kMachine{"Windows 10", "x64"};
constexpr const char* kUa = "Mozilla/5.0 (Windows NT 10.0)";

// One report as a player sends it; `version` starts it with a ".tlm.version" item.
void Report(UsageStreamWriter& w, bool version = true, const char* ua = kUa) {
  if (version) w.item(".tlm.version", 3);
  w.item(".tlm.meta", "meta");
  if (ua) w.item(".analytics.useragent", ua);
  w.item(".analytics.player.version", "11.2.3.4");
  w.item(".analytics.wmode", "direct");
  w.item(".analytics.mvx.version", 10);
  w.item(".analytics.qs.version", 3);
  w.item(".analytics.api", "brivo.display::Bitmap");
  w.item(".analytics.api", "brivo.geom::Point");
  w.item(".analytics.log", "Error #1009");
}

// An object of a class with three sealed members, inline traits, as raw bytes.
Bytes ThreeMemberItem() {
  return Cat({{10, 0x33},
              Str("C"),
              Str("a"),
              Str("b"),
              Str("c"),
              {6},
              Str(".analytics.api"),
              {6},
              Str("brivo.display::Bitmap"),
              {4, 1}});
}

// The only entry of the aggregate (checked to be one).
const std::pair<const UsageKey, UsageCounts>& Only(const UsageAggregate& aggregate) {
  EXPECT_EQ(aggregate.size(), 1u);
  return *aggregate.entries().begin();
}

struct StreamCase {
  const char* name;
  std::function<Bytes()> stream;
  ExtractionOutcome outcome;
  std::function<void(const UsageAggregate&)> check;
};

TEST(UsageExtraction, ReportStreams) {
  const StreamCase cases[] = {
      {"one report without .tlm.version",
       [] {
         UsageStreamWriter w;
         Report(w, false);
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) {
         const auto& [key, counts] = Only(a);
         EXPECT_EQ(key.UserAgent, kUa);
         EXPECT_EQ(key.BrivoVersion, "11.2.3.4");
         EXPECT_EQ(key.RenderMode, "direct");
         EXPECT_EQ(key.OS, "Windows 10");
         EXPECT_EQ(key.OSType, "x64");
         EXPECT_EQ(counts.api[4], 1);
         EXPECT_EQ(counts.api[71], 1);
         EXPECT_EQ(counts.mvx[10], 1);
         EXPECT_EQ(counts.qs[3], 1);
         EXPECT_EQ(counts.logs, (LogCounts{{"Error #1009", 1}}));
       }},
      {"the same report twice doubles every counter",
       [] {
         UsageStreamWriter w;
         Report(w);
         Report(w);
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) {
         const auto& [key, counts] = Only(a);
         EXPECT_EQ(counts.api[4], 2);
         EXPECT_EQ(counts.mvx[10], 2);
         EXPECT_EQ(counts.qs[3], 2);
         EXPECT_EQ(counts.logs.at("Error #1009"), 2);
       }},
      {"a report without user agent is dropped",
       [] {
         UsageStreamWriter w;
         Report(w, true, nullptr);
         Report(w, true, "other");
         Report(w, true, nullptr);
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) {
         const auto& [key, counts] = Only(a);
         EXPECT_EQ(key.UserAgent, "other");
         EXPECT_EQ(counts.api[4], 1);
       }},
      {"mvx out of range, and a version flagged once per report",
       [] {
         UsageStreamWriter w;
         w.item(".analytics.useragent", kUa);
         for (int v : {0, 256, -1, 10, 10, 255, 1}) w.item(".analytics.mvx.version", v);
         w.item(".analytics.mvx.version", "10");  // a string where an integer belongs
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) {
         const auto& counts = Only(a).second;
         UsageCounts expected;
         expected.mvx[1] = 1;
         expected.mvx[10] = 1;
         expected.mvx[255] = 1;
         EXPECT_EQ(counts, expected);
       }},
      {"qs counts versions 2 and 3 only",
       [] {
         UsageStreamWriter w;
         w.item(".analytics.useragent", kUa);
         for (int v : {1, 4, 3, 3}) w.item(".analytics.qs.version", v);
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) {
         const auto& counts = Only(a).second;
         EXPECT_EQ(counts.qs[3], 1);
         EXPECT_EQ(counts.qs[2], 0);
         EXPECT_EQ(counts.qs[1], 0);
       }},
      {"API names in and out of the table",
       [] {
         UsageStreamWriter w;
         w.item(".analytics.useragent", kUa);
         w.item(".analytics.api", "brivo.display::Bitmap");
         w.item(".analytics.api", "brivo.display::Bitmap");
         w.item(".analytics.api", "brivo.display::ColorCorrectionSupport");
         w.item(".analytics.api", "brivo.display::Unknown");
         w.item(".analytics.api", 4);
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) {
         const auto& counts = Only(a).second;
         UsageCounts expected;
         expected.api[4] = 2;
         expected.api[137] = 1;
         EXPECT_EQ(counts, expected);
       }},
      {"an integer where a string is expected keeps the earlier text",
       [] {
         UsageStreamWriter w;
         w.item(".analytics.useragent", kUa);
         w.item(".analytics.player.version", "1.0");
         w.item(".analytics.player.version", 7);
         w.item(".analytics.useragent", 5);           // sets OS names, leaves the user agent
         w.item(".analytics.player.version", "2.0");  // a later string overwrites
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) {
         EXPECT_EQ(Only(a).first.BrivoVersion, "2.0");
         EXPECT_EQ(Only(a).first.UserAgent, kUa);
       }},
      {"three sealed members first: nothing",
       [] {
         UsageStreamWriter w;
         Report(w);
         return Cat({ThreeMemberItem(), w.bytes()});
       },
       ExtractionOutcome::kStoppedEarly, [](const UsageAggregate& a) { EXPECT_TRUE(a.empty()); }},
      {"a string and an array before the first item are skipped",
       [] {
         UsageStreamWriter w;
         w.encoder().output().writeString("hello");
         w.encoder().output().writeInteger(12);
         Report(w);
         return w.bytes();
       },
       ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) { EXPECT_EQ(Only(a).second.api[4], 1); }},
      {"a key that is not a string stops; the report in progress still counts",
       [] {
         UsageStreamWriter w;
         Report(w);
         w.item(".tlm.version", 3);
         w.item(".analytics.useragent", "second");
         w.item(".analytics.api", "brivo.display::Bitmap");
         // An item of the same class (traits reference 0) whose key is the integer 5.
         return Cat({w.bytes(), {10, 0x01, 4, 5, 6, 1}});
       },
       ExtractionOutcome::kStoppedEarly,
       [](const UsageAggregate& a) {
         ASSERT_EQ(a.size(), 2u);
         EXPECT_EQ(a.entries().rbegin()->first.UserAgent, "second");
         EXPECT_EQ(a.entries().rbegin()->second.api[4], 1);
       }},
      {"an empty stream", [] { return Bytes{}; }, ExtractionOutcome::kComplete,
       [](const UsageAggregate& a) { EXPECT_TRUE(a.empty()); }},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    ApiNameMap api;
    UsageReportExtractor extractor(api, kMachine);
    UsageAggregate aggregate;
    const Bytes bytes = c.stream();
    const ExtractionResult result = extractor.ExtractBytes(bytes.data(), bytes.size(), aggregate);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.aggregate_has_entries, !aggregate.empty());
    c.check(aggregate);
  }
}

// Broken tails after two good reports: decoding stops there and both reports stay merged.
TEST(UsageExtraction, HostileTailsKeepEarlierReports) {
  const Bytes tails[] = {
      {0x7F},           // unknown marker
      {6, 0x7E},        // string reference never registered (index 63)
      {6, 0x41},        // string body cut short (32 bytes announced)
      {10, 0x07},       // traits reference to a class never sent
      {10, 0x53, 1},    // inline traits cut inside the class name
      {4, 0xFF, 0xFF},  // integer cut inside its U29
      {10, 0x33, 3, 'C', 'l', 's', 3, 'a', 3, 'b', 3, 'c', 4, 1, 4, 2, 4, 3},  // three members
  };
  for (const Bytes& tail : tails) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    UsageStreamWriter w;
    Report(w);
    w.item(".tlm.version", 3);
    w.item(".analytics.useragent", "second");
    w.item(".analytics.log", "in progress");
    ApiNameMap api;
    UsageReportExtractor extractor(api, kMachine);
    UsageAggregate aggregate;
    const Bytes bytes = Cat({w.bytes(), tail});
    const ExtractionResult result = extractor.ExtractBytes(bytes.data(), bytes.size(), aggregate);
    EXPECT_EQ(result.outcome, ExtractionOutcome::kStoppedEarly);
    ASSERT_EQ(aggregate.size(), 2u);
    EXPECT_EQ(aggregate.entries().begin()->second.api[4], 1);
    EXPECT_EQ(aggregate.entries().rbegin()->second.logs.at("in progress"), 1);
  }
}

// Raw items of hand-made classes, so that one stream can hold several class descriptions.
Bytes Traits(const char* class_name, const char* member0, const char* member1) {
  return Cat({{10, 0x23}, Str(class_name), Str(member0), Str(member1)});  // inline, two members
}
Bytes TextValue(const char* text) { return Cat({{6}, Str(text)}); }
Bytes ItemOf(std::uint8_t traits_index, const char* key, const char* value) {
  return Cat(
      {{10, static_cast<std::uint8_t>(traits_index << 2 | 1)}, TextValue(key), TextValue(value)});
}
Bytes FirstItemOf(const Bytes& traits, const char* key, const char* value) {
  return Cat({traits, TextValue(key), TextValue(value)});
}

// Members are read by their place in the class: the first is the key, the second the value,
// whatever they are called. A member whose name repeats an earlier one reads as that one (the
// decoder stores both values in the first slot), exactly as a look-up by name finds it. Classes
// alternate within one stream, so a member layout kept from the previous class shows.
TEST(UsageExtraction, ItemMembersByPlaceInEachClass) {
  const Bytes stream = Cat({
      FirstItemOf(Traits("UsageItem", "value", "key"), ".analytics.useragent", "ua"),  // traits 0
      FirstItemOf(Traits("Twice", "key", "key"), ".x", ".analytics.log"),              // traits 1
      ItemOf(0, ".analytics.log", "by place"),
      ItemOf(1, ".analytics.api", ".analytics.log"),
      FirstItemOf(Traits("Plain", "key", "value"), ".analytics.log", "plain"),  // traits 2
      ItemOf(0, ".analytics.log", "by place"),
      ItemOf(1, "unused", ".analytics.log"),
  });
  ApiNameMap api;
  UsageReportExtractor extractor(api, kMachine);
  UsageAggregate aggregate;
  const ExtractionResult result = extractor.ExtractBytes(stream.data(), stream.size(), aggregate);
  EXPECT_EQ(result.outcome, ExtractionOutcome::kComplete);
  EXPECT_EQ(result.values, 7u);
  const auto& [key, counts] = Only(aggregate);
  EXPECT_EQ(key.UserAgent, "ua");
  // Items of "Twice" have their value as key and value: each counts ".analytics.log" once.
  EXPECT_EQ(counts.logs, (LogCounts{{".analytics.log", 3}, {"by place", 2}, {"plain", 1}}));
}

// The extraction decodes the caller's bytes in place; where a stream stops, and how many values
// it held, must be what the stream decoder finds. After the values the extraction counted, the
// stream decoder is where the extraction ended, or (when decoding failed there) one failed read
// further.
void ExpectStopsWhereTheStreamDecoderStops(const Bytes& bytes) {
  ApiNameMap api;
  UsageReportExtractor extractor(api, kMachine);
  UsageAggregate aggregate;
  const ExtractionResult result = extractor.ExtractBytes(bytes.data(), bytes.size(), aggregate);
  NativeTavo::StreamDecoder decoder(bytes.data(), bytes.size());
  NativeTavo::TavoValue value;
  for (std::uint64_t i = 0; i < result.values; ++i) ASSERT_TRUE(decoder.next(value)) << i;
  if (decoder.offset() != result.offset) {
    EXPECT_FALSE(decoder.next(value));
    EXPECT_NE(decoder.error(), 0);
    EXPECT_EQ(result.outcome, ExtractionOutcome::kStoppedEarly);
  }
  EXPECT_EQ(decoder.offset(), result.offset);
  if (result.outcome == ExtractionOutcome::kComplete) {
    EXPECT_EQ(result.offset, bytes.size());
  }
}

TEST(UsageExtraction, StopsWhereTheStreamDecoderStops) {
  using namespace NativeTavo::testing;
  UsageStreamWriter w;
  Report(w);
  const Bytes tails[] = {
      {},
      {0x7F},
      {6, 0x41},  // string body cut short
      {6, 0x41, 'a', 'b'},
      {4, 0xFF, 0xFF},           // integer cut inside its U29
      {10, 0x23, 3, 'C'},        // inline traits cut inside the class name
      {10, 0x01, 6},             // item cut before its key's string header
      {10, 0x01, 6, 0x07, 'k'},  // key cut inside its body
      {5, 0, 0, 0},              // double cut short
      {12, 0x09, 1, 2},          // byte array cut short
  };
  for (const Bytes& tail : tails) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    ExpectStopsWhereTheStreamDecoderStops(Cat({w.bytes(), tail}));
  }
  // Streams of every value kind after a report, whole and cut short at several places.
  std::vector<HostileStream> streams = AmplifyingStreams(300);
  for (auto& s : CollidingStreams(40)) streams.push_back(std::move(s));
  for (auto& s : SmallContainerStreams()) streams.push_back(std::move(s));
  streams.push_back({"array_chain", ArrayChain(50)});
  for (const HostileStream& stream : streams) {
    const Bytes whole = Cat({w.bytes(), stream.bytes});
    for (std::size_t cut :
         {whole.size(), whole.size() - 1, whole.size() * 2 / 3, whole.size() / 2, w.size() + 3}) {
      SCOPED_TRACE(std::string(stream.name) + " cut at " + std::to_string(cut));
      ExpectStopsWhereTheStreamDecoderStops(
          Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
  }
}

TEST(UsageExtraction, EarlierAggregateContentStays) {
  ApiNameMap api;
  UsageReportExtractor extractor(api, kMachine);
  UsageAggregate aggregate;
  UsageStreamWriter first;
  Report(first);
  extractor.ExtractBytes(first.data(), first.size(), aggregate);
  const Bytes broken = ThreeMemberItem();
  const ExtractionResult result = extractor.ExtractBytes(broken.data(), broken.size(), aggregate);
  EXPECT_EQ(result.outcome, ExtractionOutcome::kStoppedEarly);
  EXPECT_TRUE(result.aggregate_has_entries);
  EXPECT_EQ(Only(aggregate).second.api[4], 1);
}

TEST(UsageExtraction, TraceGoesOnlyWhereAsked) {
  ApiNameMap api;
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  UsageReportExtractor extractor(api, kMachine, trace);
  UsageAggregate aggregate;
  UsageStreamWriter w;
  w.item(".tlm.version", 3);
  w.item(".analytics.useragent", "ua");
  w.item(".analytics.mvx.version", 10);
  w.item(".other", 1);
  extractor.ExtractBytes(w.data(), w.size(), aggregate);
  std::rewind(trace);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), trace));
  std::fclose(trace);
  EXPECT_EQ(text,
            "\n{\n.tlm.version: ignore\n}\n"
            "\n{\n.analytics.useragent: ua\n}\n"
            "\n{\n.analytics.mvx.version: 10\n}\n"
            "\n{\n.other:}\n");
}

// Key fields and log messages are kept up to their longest, never inside a UTF-8 sequence;
// texts equal that far count together, and the trace says what was cut.
TEST(UsageExtraction, LongTextsAreCutWhereTheyArrive) {
  ApiNameMap api;
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  UsageReportExtractor extractor(api, kMachine, trace);
  UsageAggregate aggregate;
  const std::string agent(kMaxKeyFieldBytes, 'a');
  const std::string message = std::string(kMaxLogMessageBytes - 1, 'm') + "\xC3\xA9";
  UsageStreamWriter w;
  for (const char* tail : {"1", "2"}) {
    w.item(".tlm.version", 3);
    w.item(".analytics.useragent", (agent + tail).c_str());
    w.item(".analytics.player.version", std::string(3 * kMaxKeyFieldBytes, 'v').c_str());
    w.item(".analytics.log", (message + tail).c_str());
  }
  const ExtractionResult result = extractor.ExtractBytes(w.data(), w.size(), aggregate);
  EXPECT_EQ(result.outcome, ExtractionOutcome::kComplete);
  EXPECT_EQ(result.cut_texts, 6u);
  const auto& [key, counts] = Only(aggregate);
  EXPECT_EQ(key.UserAgent, agent);
  EXPECT_EQ(key.BrivoVersion, std::string(kMaxKeyFieldBytes, 'v'));
  EXPECT_EQ(counts.logs, (LogCounts{{std::string(kMaxLogMessageBytes - 1, 'm'), 2}}));
  std::rewind(trace);
  std::string text(64 * 1024, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), trace));
  std::fclose(trace);
  EXPECT_NE(text.find(" (cut to 1024 of 1025 bytes)\n"), std::string::npos);
  EXPECT_NE(text.find(" (cut to 4095 of 4098 bytes)\n"), std::string::npos);
}

// Once the pass's text is spent, new entries and new messages are dropped (and counted), and
// what the aggregate holds still counts; the index of a dump's messages is given back after it.
TEST(UsageExtraction, TheTextBudgetDropsNewTextsOnly) {
  ApiNameMap api;
  UsageReportExtractor extractor(api, kMachine);
  // Two keys, the index of one message and two copies of it, and a little more.
  UsageAggregate aggregate(SIZE_MAX, 2 * TextCost(1000) + TextCost(10) + 2 * TextCost(5) + 50);
  UsageStreamWriter w;
  for (int i = 0; i < 4; ++i) {
    w.item(".tlm.version", 3);
    w.item(".analytics.useragent",
           ("agent" + std::string(995, static_cast<char>('0' + i))).c_str());
    w.item(".analytics.log", "short");
    w.item(".analytics.api", "brivo.display::Bitmap");
  }
  const ExtractionResult result = extractor.ExtractBytes(w.data(), w.size(), aggregate);
  EXPECT_EQ(result.reports, 2u);
  EXPECT_EQ(aggregate.size(), 2u);
  EXPECT_EQ(aggregate.dropped(), 2u);
  for (const auto& [key, counts] : aggregate.entries()) {
    EXPECT_EQ(counts.api[4], 1);
    EXPECT_EQ(counts.logs, (LogCounts{{"short", 1}}));
  }
  // Two keys and two copies of the message are held; the index's charge was given back.
  EXPECT_EQ(aggregate.text_bytes(), 2 * TextCost(1000) + 2 * TextCost(5));
}

class ExtractionFiles : public ::testing::Test {
 protected:
  ExtractionResult Extract(const std::string& path) {
    return extractor_.ExtractFile(files_, path, aggregate_);
  }
  testing::ScratchDir dir_;
  NativeUserDataTree files_;
  ApiNameMap api_;
  UsageReportExtractor extractor_{api_, kMachine};
  UsageAggregate aggregate_;
};

TEST_F(ExtractionFiles, SizeLimit) {
  UsageStreamWriter w;
  Report(w);
  std::string at_limit(reinterpret_cast<const char*>(w.data()), w.size());
  at_limit.resize(kMaxReportFileBytes, '\0');  // undefined values after the report
  testing::WriteFile(dir_.File("at"), at_limit);
  testing::WriteFile(dir_.File("over"), at_limit + '\0');

  EXPECT_EQ(Extract(dir_.File("over")).outcome, ExtractionOutcome::kRefused);
  EXPECT_TRUE(aggregate_.empty());
  const ExtractionResult at = Extract(dir_.File("at"));
  EXPECT_EQ(at.outcome, ExtractionOutcome::kComplete);
  EXPECT_EQ(at.offset, kMaxReportFileBytes);
  EXPECT_TRUE(at.aggregate_has_entries);
}

TEST_F(ExtractionFiles, MissingAndEmptyFiles) {
  EXPECT_EQ(Extract(dir_.File("missing")).outcome, ExtractionOutcome::kRefused);
  testing::WriteFile(dir_.File("empty"), "");
  const ExtractionResult empty = Extract(dir_.File("empty"));
  EXPECT_EQ(empty.outcome, ExtractionOutcome::kComplete);
  EXPECT_FALSE(empty.aggregate_has_entries);
}

#ifndef _WIN32
TEST_F(ExtractionFiles, LinkedDumpIsNotRead) {
  UsageStreamWriter w;
  Report(w);
  testing::WriteFile(dir_.File("real"),
                     std::string(reinterpret_cast<const char*>(w.data()), w.size()));
  std::filesystem::create_symlink(dir_.File("real"), dir_.File("link"));
  EXPECT_EQ(Extract(dir_.File("link")).outcome, ExtractionOutcome::kRefused);
  EXPECT_TRUE(aggregate_.empty());
}
#endif

}  // namespace
}  // namespace brivo::feedback

namespace brivo::feedback {
namespace {

// Random streams against a plain model of the key table: many distinct API names and messages
// (more than the extractor's caches hold), repeated texts, wrong kinds and several reports.
TEST(UsageExtraction, MatchesAPlainModelOnRandomStreams) {
  std::mt19937 random(2024);
  const auto& names = ApiClassNames();
  for (int round = 0; round < 30; ++round) {
    UsageStreamWriter w;
    UsageAggregate expected;
    UsageKey key;
    UsageCounts counts;
    auto end_report = [&] {
      if (!key.UserAgent.empty()) expected.Merge(key, counts);
      key = UsageKey{};
      counts = UsageCounts{};
    };
    const int items = 200 + static_cast<int>(random() % 3000);
    for (int i = 0; i < items; ++i) {
      const auto pick = static_cast<unsigned>(random() % 20);
      if (pick == 0) {
        w.item(".tlm.version", 1);
        end_report();
      } else if (pick == 1) {
        const std::string ua = "agent " + std::to_string(random() % 3);
        w.item(".analytics.useragent", ua.c_str());
        key.UserAgent = ua;
        key.OS = kMachine.os;
        key.OSType = kMachine.arch;
      } else if (pick == 2) {
        const std::string v = std::to_string(random() % 2);
        w.item(".analytics.player.version", v.c_str());
        key.BrivoVersion = v;
      } else if (pick == 3) {
        const auto v = static_cast<std::int32_t>(random() % 300) - 10;
        w.item(".analytics.mvx.version", v);
        if (v >= 1 && v <= 255) counts.mvx[static_cast<std::size_t>(v)] = 1;
      } else if (pick == 4) {
        const auto v = static_cast<std::int32_t>(random() % 5);
        w.item(".analytics.qs.version", v);
        if (v == 2 || v == 3) counts.qs[static_cast<std::size_t>(v)] = 1;
      } else if (pick < 12) {
        const auto n =
            static_cast<unsigned>(random() % 160);  // 137 known names and some unknown ones
        const std::string name =
            n < 137 ? std::string(names[n]) : "brivo.unknown::C" + std::to_string(n);
        w.item(".analytics.api", name.c_str());
        if (n < 137) ++counts.api[n + 1];
      } else if (pick < 19) {
        const std::string message = "message " + std::to_string(random() % 700);
        w.item(".analytics.log", message.c_str());
        ++counts.logs[message];
      } else {
        w.item(".analytics.log", static_cast<std::int32_t>(random() % 5));  // wrong kind
      }
    }
    end_report();
    ApiNameMap api;
    UsageReportExtractor extractor(api, kMachine);
    UsageAggregate aggregate;
    extractor.ExtractBytes(w.data(), w.size(), aggregate);
    ASSERT_EQ(aggregate.size(), expected.size());
    auto a = aggregate.entries().begin();
    for (const auto& [k, c] : expected.entries()) {
      EXPECT_TRUE(SameUsageKey(a->first, k));
      EXPECT_EQ(a->second, c) << "round " << round << " " << k.UserAgent;
      ++a;
    }
  }
}

}  // namespace
}  // namespace brivo::feedback

namespace brivo::feedback {
namespace {

// Streams that keep bringing new key combinations (far more than the extraction looks up in
// the aggregate's tree before indexing them), into a capped aggregate that already holds
// entries of an earlier stream, against the plain model: each report merged on its own, a
// refused combination counted once per stream (each time when one of its texts was sent
// empty: such texts are not remembered by block). Repeats of a combination come as new texts of
// the same content too, so they are found by content, not by block.
TEST(UsageExtraction, ManyNewCombinationsMatchThePlainModel) {
  std::mt19937 random(29);
  for (int round = 0; round < 6; ++round) {
    const std::size_t cap = 60 + static_cast<std::size_t>(random() % 200);
    UsageAggregate aggregate(cap);
    UsageAggregate expected(cap);
    ApiNameMap api;
    UsageReportExtractor extractor(api, kMachine);
    std::uint64_t expected_dropped = 0;
    for (int stream = 0; stream < 3; ++stream) {
      UsageStreamWriter w;
      std::set<std::tuple<std::string, std::string, std::string>> refused;
      const int reports = 100 + static_cast<int>(random() % 400);
      for (int r = 0; r < reports; ++r) {
        UsageKey key;
        key.UserAgent = "agent " + std::to_string(random() % 350);
        // Empty, absent and present versions and modes: "" and a text never sent read alike.
        const auto v = random() % 4;
        if (v) key.BrivoVersion = v == 1 ? "" : std::to_string(v);
        const auto m = random() % 3;
        if (m) key.RenderMode = m == 1 ? "direct" : "gpu";
        key.OS = kMachine.os;
        key.OSType = kMachine.arch;
        UsageCounts counts;
        w.item(".tlm.version", 3);
        w.item(".analytics.useragent", key.UserAgent.c_str());
        if (v) w.item(".analytics.player.version", key.BrivoVersion.c_str());
        if (m) w.item(".analytics.wmode", key.RenderMode.c_str());
        const std::string message = "message " + std::to_string(random() % 50);
        w.item(".analytics.log", message.c_str());
        counts.logs[message] = 1;
        const auto q = static_cast<std::int32_t>(2 + random() % 2);
        w.item(".analytics.qs.version", q);
        counts.qs[static_cast<std::size_t>(q)] = 1;
        const bool known = expected.entries().count(key) != 0;
        if (!known && expected.size() >= cap) {
          if (v == 1 || refused.emplace(key.UserAgent, key.BrivoVersion, key.RenderMode).second)
            ++expected_dropped;
          continue;
        }
        expected.Merge(key, counts);
      }
      const ExtractionResult result = extractor.ExtractBytes(w.data(), w.size(), aggregate);
      ASSERT_EQ(result.outcome, ExtractionOutcome::kComplete);
      ASSERT_EQ(aggregate.size(), expected.size()) << "round " << round << " stream " << stream;
      EXPECT_EQ(aggregate.dropped(), expected_dropped) << "round " << round << " stream " << stream;
      auto a = aggregate.entries().begin();
      for (const auto& [k, c] : expected.entries()) {
        EXPECT_TRUE(SameUsageKey(a->first, k)) << k.UserAgent;
        EXPECT_EQ(a->second, c) << "round " << round << " stream " << stream << " " << k.UserAgent;
        ++a;
      }
    }
  }
}

}  // namespace
}  // namespace brivo::feedback
