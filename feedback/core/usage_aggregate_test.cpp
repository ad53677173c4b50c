#include "feedback/core/usage_aggregate.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "feedback/core/api_class_names.h"

namespace brivo::feedback {
namespace {

UsageKey Key(std::string ua, std::string version, std::string mode, std::string os = "Windows 10",
             std::string arch = "x64") {
  return UsageKey{std::move(ua), std::move(version), std::move(mode), std::move(os),
                  std::move(arch)};
}

TEST(ApiClassNames, TableHoldsTheNamesInCodeOrder) {
  const auto& names = ApiClassNames();
  ASSERT_EQ(names.size(), 137u);
  std::set<std::string_view> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 137u);
  // FNV-1a over the names joined by line feeds pins every name and its position.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t length = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Built by append: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string.
    std::string part = i ? "\n" : "";
    part.append(names[i]);
    length += part.size();
    for (unsigned char c : part) hash = (hash ^ c) * 0x100000001b3ULL;
  }
  EXPECT_EQ(length, 3996u);
  EXPECT_EQ(hash, 0xeb1e17101dcb82e6ULL);
}

TEST(ApiNameMap, CodesArePositions) {
  ApiNameMap map;
  struct Case {
    const char* name;
    std::optional<int> code;
  } cases[] = {
      {"brivo.accessibility::Accessibility", 1},
      {"brivo.display::Bitmap", 4},
      {"brivo.display3D::Context3D", 29},
      {"brivo.text.engine::TextLine", 116},
      {"brivo.display::ColorCorrectionSupport", 137},
      {"brivo.display::bitmap", std::nullopt},
      {"brivo.display::Bitmap ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(map.CodeOf(c.name), c.code) << c.name;
}

TEST(UsageAggregate, SameKeyWithOtherOsMergesIntoTheFirst) {
  UsageAggregate aggregate;
  UsageCounts a;
  a.api[4] = 1;
  a.mvx[10] = 1;
  a.qs[3] = 1;
  a.logs["x"] = 2;
  UsageCounts b;
  b.api[4] = 2;
  b.api[137] = 1;
  b.qs[2] = 1;
  b.logs["x"] = 3;
  b.logs["y"] = 1;
  aggregate.Merge(Key("UA", "1.0", "direct", "Windows 7", "x86"), a);
  aggregate.Merge(Key("UA", "1.0", "direct", "Windows 10", "x64"), b);
  ASSERT_EQ(aggregate.size(), 1u);
  const auto& [key, counts] = *aggregate.entries().begin();
  EXPECT_EQ(key.OS, "Windows 7");
  EXPECT_EQ(key.OSType, "x86");
  EXPECT_EQ(counts.api[4], 3);
  EXPECT_EQ(counts.api[137], 1);
  EXPECT_EQ(counts.mvx[10], 1);
  EXPECT_EQ(counts.qs[2], 1);
  EXPECT_EQ(counts.qs[3], 1);
  EXPECT_EQ(counts.logs, (LogCounts{{"x", 5}, {"y", 1}}));
}

// A full aggregate makes no new entry, by Merge or CountsFor; existing entries still count.
TEST(UsageAggregate, AFullAggregateRefusesNewEntriesOnly) {
  UsageAggregate aggregate(2);
  UsageCounts one;
  one.api[4] = 1;
  aggregate.Merge(Key("a", "1", "m"), one);
  aggregate.CountsFor(Key("b", "1", "m"))->api[4] += 1;
  aggregate.Merge(Key("c", "1", "m"), one);
  EXPECT_EQ(aggregate.CountsFor(Key("d", "1", "m")), nullptr);
  aggregate.Merge(Key("a", "1", "m"), one);
  aggregate.CountsFor(Key("b", "1", "m"))->api[4] += 1;
  ASSERT_EQ(aggregate.size(), 2u);
  EXPECT_EQ(aggregate.dropped(), 2u);
  EXPECT_EQ(aggregate.entries().begin()->second.api[4], 2);
  EXPECT_EQ(std::next(aggregate.entries().begin())->second.api[4], 2);
  aggregate.Clear();
  EXPECT_EQ(aggregate.dropped(), 0u);
}

// The texts of new keys and new messages are charged with their overhead; what does not fit is
// dropped and counted, and what is already held still counts.
TEST(UsageAggregate, TextBudgetRefusesNewTextsOnly) {
  const std::string agent(100, 'a');
  UsageAggregate aggregate(SIZE_MAX, TextCost(100) + TextCost(10) + TextCost(5));
  UsageCounts counts;
  counts.logs = {{std::string(10, 'm'), 1}, {std::string(11, 'n'), 1}};
  aggregate.Merge(Key(agent, "", ""), counts);
  ASSERT_EQ(aggregate.size(), 1u);
  UsageCounts& entry = *aggregate.CountsFor(Key(agent, "", ""));
  EXPECT_EQ(entry.logs, (LogCounts{{std::string(10, 'm'), 1}}));
  EXPECT_EQ(aggregate.dropped_messages(), 1u);
  EXPECT_EQ(aggregate.text_bytes(), TextCost(100) + TextCost(10));
  // A known message still counts, whatever is left.
  EXPECT_TRUE(aggregate.AddLog(entry, std::string(10, 'm'), 2));
  EXPECT_EQ(entry.logs[std::string(10, 'm')], 3);
  // A new key of six bytes does not fit in the five left; one of five does.
  EXPECT_EQ(aggregate.CountsFor(Key("abcdef", "", "")), nullptr);
  EXPECT_EQ(aggregate.dropped(), 1u);
  EXPECT_NE(aggregate.CountsFor(Key("ab", "c", "de")), nullptr);
  EXPECT_FALSE(aggregate.ChargeText(0));
  aggregate.Clear();
  EXPECT_EQ(aggregate.text_bytes(), 0u);
  EXPECT_TRUE(aggregate.ChargeText(100));
  aggregate.ReleaseText(TextCost(100));
  EXPECT_EQ(aggregate.text_bytes(), 0u);
}

TEST(UsageAggregate, KeysCompareByteWise) {
  UsageAggregate aggregate;
  UsageCounts one;
  one.mvx[1] = 1;
  aggregate.Merge(Key("ua", "1", "m"), one);
  aggregate.Merge(Key("UA", "1", "m"), one);          // differs in case only
  aggregate.Merge(Key("ua", "1", "m\xC3\xA9"), one);  // high byte sorts after ASCII
  aggregate.Merge(Key("ua", "1", "ma"), one);
  aggregate.Merge(Key("ua", "", "zz"), one);  // version decides before render mode
  ASSERT_EQ(aggregate.size(), 5u);
  std::vector<std::string> order;
  for (const auto& [key, counts] : aggregate.entries())
    order.push_back(key.UserAgent + "/" + key.BrivoVersion + "/" + key.RenderMode);
  EXPECT_EQ(order,
            (std::vector<std::string>{"UA/1/m", "ua//zz", "ua/1/m", "ua/1/ma", "ua/1/m\xC3\xA9"}));
}

TEST(UsageAggregate, ClearEmpties) {
  UsageAggregate aggregate;
  aggregate.Merge(Key("a", "b", "c"), UsageCounts{});
  EXPECT_FALSE(aggregate.empty());
  aggregate.Clear();
  EXPECT_TRUE(aggregate.empty());
}

TEST(UsageCounts, AddWrapsInsteadOfOverflowing) {
  UsageCounts a;
  a.api[1] = INT32_MAX;
  a.logs["m"] = INT32_MAX;
  UsageCounts b;
  b.api[1] = 1;
  b.logs["m"] = 1;
  a.Add(b);
  EXPECT_EQ(a.api[1], INT32_MIN);
  EXPECT_EQ(a.logs["m"], INT32_MIN);
}

}  // namespace
}  // namespace brivo::feedback
