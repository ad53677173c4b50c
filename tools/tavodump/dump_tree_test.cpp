#include "tools/tavodump/dump_tree.h"

#include <gtest/gtest.h>

#include "feedback/tavo/tavo.h"

namespace tavodump {
namespace {

TEST(TavoDump, PrintsItemsAndSummary) {
  NativeTavo::UsageStreamWriter writer;
  writer.item(".tlm.version", 3);
  writer.item(".analytics.api", "brivo.display::Bitmap");
  DumpResult r = DumpStream(writer.data(), writer.size());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.failure.empty());
  EXPECT_NE(r.text.find("#0 @0: object #0 class \"UsageItem\" traits #0"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("  key: string \".tlm.version\"\n  value: integer 3\n"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("#1 @"), std::string::npos);
  EXPECT_NE(r.text.find("object #1 class \"UsageItem\" traits #0"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("summary: 2 top-level values"), std::string::npos) << r.text;
}

TEST(TavoDump, NamesErrorAndOffset) {
  struct Case { std::vector<uint8_t> bytes; const char* message; } cases[] = {
      {{0x04, 0x01, 0x12}, "tavodump: format error at byte offset 3"},
      {{0x04, 0x01, 0x06, 0x15, 'a'}, "tavodump: end of data error at byte offset 4"},
  };
  for (const Case& c : cases) {
    DumpResult r = DumpStream(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.failure.rfind(c.message, 0), 0u) << r.failure;
    EXPECT_NE(r.text.find("#0 @0: integer 1"), std::string::npos) << r.text;
  }
}

TEST(TavoDump, SharedValuesPrintOnceThenByIndex) {
  std::vector<uint8_t> bytes = {0x0A, 0x13, 0x03, 'T', 0x03, 'm', 0x0A, 0x01, 0x0A, 0x00};
  DumpResult r = DumpStream(bytes.data(), bytes.size());
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.text.find("    m: object #0 (see above)"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace tavodump
