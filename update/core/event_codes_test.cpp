#include "update/core/event_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace brivo::update {
namespace {

struct RecordedEvent {
  std::int32_t code;
  LogLevel level;
  EventDetail detail;
  std::string_view area;
  std::string_view meaning;
};

constexpr RecordedEvent kRecorded[] = {
#include "update/core/testing/recorded_event_catalogue.inc"
};

// Logs already on users' machines are read with today's catalogue: a code that was written
// once keeps its level, its detail and its words for good.
TEST(EventCodes, EveryRecordedCodeKeepsItsEntry) {
  for (const RecordedEvent& r : kRecorded) {
    const EventInfo* e = FindEvent(r.code);
    ASSERT_NE(e, nullptr) << r.code;
    EXPECT_EQ(e->level, r.level) << r.code;
    EXPECT_EQ(e->detail, r.detail) << r.code;
    EXPECT_EQ(e->area, r.area) << r.code;
    EXPECT_EQ(e->meaning, r.meaning) << r.code;
  }
}

// The service's codes come in four blocks: digest warnings, errors, warnings, information.
// A code outside them is a typing slip (or another program's number).
TEST(EventCodes, EveryCodeLiesInTheServiceBlocksWithAnAreaAndAMeaning) {
  constexpr std::pair<std::int32_t, std::int32_t> kBlocks[] = {
      {1100, 1199}, {1200, 1399}, {1400, 1499}, {1600, 1699}};
  const std::set<std::string_view> areas = {"file digest",  "download",     "installer launch",
                                            "service host", "command line", "update check",
                                            "settings",     "manifests",    "scheduled task"};
  for (const EventInfo& e : AllEvents()) {
    bool in_block = false;
    for (auto [first, last] : kBlocks) in_block = in_block || (e.code >= first && e.code <= last);
    EXPECT_TRUE(in_block) << e.code;
    EXPECT_TRUE(areas.contains(e.area)) << e.code << " " << e.area;
    EXPECT_FALSE(e.meaning.empty()) << e.code;
  }
}

TEST(EventCodes, TableIsSortedWithoutDuplicatesAndLookupsWork) {
  const auto all = AllEvents();
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].code, all[i].code);
  for (const EventInfo& e : all) EXPECT_EQ(FindEvent(e.code), &e) << e.code;
  EXPECT_EQ(FindEvent(1153), nullptr);
  EXPECT_EQ(FindEvent(0), nullptr);
  EXPECT_EQ(FindEvent(-5), nullptr);
  EXPECT_EQ(FindEvent(1639), nullptr);
}

}  // namespace
}  // namespace brivo::update
