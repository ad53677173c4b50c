#include "update/core/event_codes.h"

#include <gtest/gtest.h>

#include <vector>

namespace brivo::update {
namespace {

// The allocation of codes to the service's parts, as ranges of the owner table.
const std::vector<std::pair<int, int>> kAllocated = {
    {1119, 1119}, {1148, 1152}, {1154, 1155}, {1157, 1158},                       // digest
    {1201, 1201}, {1203, 1203}, {1205, 1207}, {1209, 1212}, {1214, 1217},         // download
    {1413, 1415}, {1417, 1417}, {1425, 1426}, {1600, 1601}, {1635, 1638},
    {1218, 1218}, {1235, 1236}, {1602, 1602},                                     // launch
    {1219, 1232}, {1240, 1241}, {1302, 1304}, {1427, 1427}, {1451, 1451},         // host
    {1603, 1606}, {1617, 1620}, {1622, 1623}, {1233, 1233}, {1239, 1239}, {1480, 1480},
    {1234, 1234}, {1237, 1237}, {1300, 1301}, {1305, 1306}, {1432, 1432}, {1608, 1610},  // check
    {1612, 1612}, {1621, 1621}, {1632, 1633},
    {1238, 1238}, {1418, 1419}, {1428, 1429}, {1607, 1607}, {1613, 1616},         // settings
    {1629, 1629},
    {1400, 1408}, {1410, 1411}, {1430, 1431}, {1434, 1434}, {1436, 1437},         // manifests
    {1439, 1439}, {1443, 1447}, {1452, 1452}, {1456, 1458}, {1463, 1464},
    {1467, 1476}, {1478, 1479}, {1630, 1631},
    {1242, 1299}, {1421, 1424}, {1624, 1627},                                     // task
};

TEST(EventCodes, EveryAllocatedCodeHasAMeaningAndNothingElseDoes) {
  std::size_t allocated = 0;
  for (auto [first, last] : kAllocated) {
    for (int code = first; code <= last; ++code) {
      const EventInfo* e = FindEvent(code);
      ASSERT_NE(e, nullptr) << code;
      EXPECT_FALSE(e->meaning.empty()) << code;
      ++allocated;
    }
  }
  EXPECT_EQ(AllEvents().size(), allocated);
}

TEST(EventCodes, TableIsSortedAndLookupsWork) {
  const auto all = AllEvents();
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].code, all[i].code);
  EXPECT_EQ(FindEvent(1153), nullptr);
  EXPECT_EQ(FindEvent(0), nullptr);
  EXPECT_EQ(FindEvent(-5), nullptr);
  ASSERT_NE(FindEvent(1629), nullptr);
  EXPECT_EQ(FindEvent(1629)->detail, EventDetail::kText);
  EXPECT_EQ(FindEvent(1234)->level, LogLevel::kError);
  EXPECT_EQ(FindEvent(1151)->level, LogLevel::kWarning);
  EXPECT_EQ(FindEvent(1622)->detail, EventDetail::kControlCode);
}

}  // namespace
}  // namespace brivo::update
