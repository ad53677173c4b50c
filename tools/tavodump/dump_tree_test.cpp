/*
 * Checks DumpStream against small hand-built streams. The cases cover the line layout for items,
 * the error line with its byte offset, shared objects printed once and then by number, long texts
 * printed once and then by prefix, pieced output, and sealed members read by position. Most checks
 * look for an exact substring in the text and print the whole text when it is missing.
 */
#include "tools/tavodump/dump_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "feedback/tavo/tavo.h"

namespace tavodump {
namespace {

// Two usage items become two objects of class UsageItem, numbered #0 and #1 in the object table,
// sharing traits #0 and with their members one level in.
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

// In each broken stream the first value decodes before the error, so its line is still in the
// text. rfind(..., 0) checks that failure starts with the message.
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

// A nested reference to an object already printed shows its number and "(see above)" at its own
// depth, which here is four spaces in.
TEST(TavoDump, SharedValuesPrintOnceThenByIndex) {
  std::vector<uint8_t> bytes = {0x0A, 0x13, 0x03, 'T', 0x03, 'm', 0x0A, 0x01, 0x0A, 0x00};
  DumpResult r = DumpStream(bytes.data(), bytes.size());
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.text.find("    m: object #0 (see above)"), std::string::npos) << r.text;
}

TEST(TavoDump, LaterItemsAndReferencesToEarlierOnesKeepTheirNumbers) {
  // Three items of class I {k, v}, the last two bringing nothing new, then references to the
  // second and third: each item prints whole under its own number, each reference by number.
  std::vector<uint8_t> bytes = {0x0A, 0x23, 0x03, 'I', 0x03, 'k', 0x03, 'v', 0x06, 0x03, 'a', 0x04, 0x05,
                                0x0A, 0x01, 0x06, 0x06, 0x04, 0x07,
                                0x0A, 0x01, 0x06, 0x06, 0x04, 0x08,
                                0x0A, 0x02, 0x0A, 0x04};
  DumpResult r = DumpStream(bytes.data(), bytes.size());
  ASSERT_EQ(r.exitCode, 0) << r.failure;
  EXPECT_NE(r.text.find("object #1 class \"I\" traits #0\n  k: string \"a\"\n  v: integer 7\n"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("object #2 class \"I\" traits #0\n  k: string \"a\"\n  v: integer 8\n"), std::string::npos) << r.text;
  // The start offsets of the references confirm that start follows the decoder's offset from value
  // to value.
  EXPECT_NE(r.text.find("#3 @25: object #1 (see above)"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("#4 @27: object #2 (see above)"), std::string::npos) << r.text;
}

TEST(TavoDump, LongTextPrintedOnceThenByIndexAndPrefix) {
  // A 100 KiB string, then 500 arrays and an object with 2000 dynamic members that all use it.
  std::vector<uint8_t> bytes = {0x06, 0x8C, 0xC0, 0x01};  // U29 of 102400 * 2 + 1
  for (int i = 0; i < 102400; ++i) bytes.push_back(static_cast<uint8_t>('a' + i % 26));
  for (int i = 0; i < 500; ++i) bytes.insert(bytes.end(), {0x09, 0x03, 0x01, 0x06, 0x00});
  bytes.insert(bytes.end(), {0x0A, 0x0B, 0x01});
  for (int i = 0; i < 2000; ++i) bytes.insert(bytes.end(), {0x00, 0x01});
  bytes.push_back(0x01);
  // Counts pieces and sizes instead of keeping the text, as a caller streaming to a file would.
  size_t pieces = 0, largest = 0, total = 0;
  DumpResult r = DumpStream(bytes.data(), bytes.size(), [&](std::string_view piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    total += piece.size();
  });
  ASSERT_EQ(r.exitCode, 0) << r.failure;
  EXPECT_TRUE(r.text.empty());
  // The text once in full, then about a hundred bytes per use.
  EXPECT_LT(total, 102400u + 2600u * 120u);
  EXPECT_GT(pieces, 1u);
  // A piece can exceed the flush size only by the single line that holds the whole text.
  EXPECT_LT(largest, 102400u + 64u * 1024u);
  // A second run gathers the text to check the shortened forms: quoted when used as a value,
  // unquoted when used as a dynamic member name.
  DumpResult text = DumpStream(bytes.data(), bytes.size());
  EXPECT_NE(text.text.find("  [0]: string #0 \"abcdefghijklmnopqrstuvwxyzabcdef\"... (102400 bytes, see above)\n"),
            std::string::npos);
  EXPECT_NE(text.text.find("  (dynamic) #0 abcdefghijklmnopqrstuvwxyzabcdef... (102400 bytes, see above): null\n"),
            std::string::npos);
}

TEST(TavoDump, SealedMembersPrintedByPosition) {
  // Class {k, k}: the repeated name filled the first slot with the second value; slot 1 is empty.
  std::vector<uint8_t> bytes = {0x0A, 0x23, 0x01, 0x03, 'k', 0x00, 0x04, 0x01, 0x04, 0x02};
  DumpResult r = DumpStream(bytes.data(), bytes.size());
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.text.find("  k: integer 2\n  k: empty (none)\n"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace tavodump
