/*
 * Tests that the reader takes back exactly what FormatLogLine writes, and that damaged files
 * produce problems rather than failures. Each damage case gives its bytes and the number of
 * records and problems expected. Those counts follow from ParseInstallLog's checks on the whole
 * file and from its report for each line.
 */
#include "update/core/install_log_reader.h"

#include <gtest/gtest.h>

#include "update/core/testing/utf16_bytes.h"

namespace brivo::update {
namespace {

using testing::Utf16Le;

TEST(InstallLogReader, ReadsWhatTheWriterWrites) {
  // The second entry starts with 'C', so it reads back with no code. The last one is a code alone.
  const std::string bytes =
      FormatLogLine({2021, 3, 5, 7, 8, 9, 4}, LogLevel::kError, "1234 5") +
      FormatLogLine({2020, 12, 31, 23, 59, 59, 999}, LogLevel::kInfo, "C:\\Windows\\sau.exe") +
      FormatLogLine({2020, 1, 1, 0, 0, 0, 0}, LogLevel::kWarning, "1629 host.example") +
      FormatLogLine({2020, 1, 1, 0, 0, 0, 0}, LogLevel::kInfo, "1608");
  const ParsedLog log = ParseInstallLog(bytes);
  EXPECT_TRUE(log.problems.empty());
  ASSERT_EQ(log.records.size(), 4u);
  EXPECT_EQ(FormatTime(log.records[0].time), "2021-03-05 07:08:09.004");
  EXPECT_EQ(log.records[0].level, LogLevel::kError);
  EXPECT_EQ(log.records[0].code, 1234);
  EXPECT_EQ(log.records[0].rest, "5");
  EXPECT_EQ(log.records[1].text, "C:\\Windows\\sau.exe");
  EXPECT_FALSE(log.records[1].code.has_value());
  EXPECT_EQ(log.records[2].code, 1629);
  EXPECT_EQ(log.records[2].rest, "host.example");
  EXPECT_EQ(log.records[3].code, 1608);
  EXPECT_EQ(log.records[3].rest, "");
  EXPECT_EQ(log.records[3].line, 4u);
}

TEST(InstallLogReader, DamagedInputIsReportedNotFatal) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t records;
    std::size_t problems;
  };
  const std::string good = Utf16Le(u"2021-3-5+7-8-9.4 [error] 1234 5\r\n");
  // "truncated last line" gives two problems, a missing line end and a line that is not an entry.
  // "big-endian BOM" reads FE FF as the unit FFFE and stops. "huge numbers" has a year longer than
  // five digits. "code too big" is still an entry, only without a code.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"odd byte count", good + "x", 1, 1},
      {"truncated last line", good + Utf16Le(u"2021-3-5+7-8-9.4 [err"), 1, 2},
      {"cut after the text", good + Utf16Le(u"2021-3-5+7-8-9.4 [error] 1608"), 2, 1},
      {"plain ASCII file", "2021-3-5+7-8-9.4 [error] 1234 5\r\n", 0, 1},
      {"unknown level", Utf16Le(u"2021-3-5+7-8-9.4 [fatal] 1\r\n"), 0, 1},
      {"month 13", Utf16Le(u"2021-13-5+7-8-9.4 [error] 1\r\n"), 0, 1},
      {"little-endian BOM", Utf16Le(u"\uFEFF") + good, 1, 1},
      {"big-endian BOM", std::string("\xFE\xFF", 2) + good, 0, 1},
      {"lone surrogate", Utf16Le(u"2021-3-5+7-8-9.4 [error] a") + std::string("\x00\xD8", 2) +
                             Utf16Le(u"\r\n"), 1, 0},
      {"huge numbers", Utf16Le(u"99999999999-3-5+7-8-9.4 [error] 1\r\n"), 0, 1},
      {"code too big", Utf16Le(u"2021-3-5+7-8-9.4 [error] 99999999999 5\r\n"), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedLog log = ParseInstallLog(c.bytes);
    EXPECT_EQ(log.records.size(), c.records);
    EXPECT_EQ(log.problems.size(), c.problems);
    for (const auto& p : log.problems) EXPECT_FALSE(p.message.empty());
  }
}

TEST(InstallLogReader, OverlongCodeIsText) {
  // Eleven digits: the reader stops at ten and finds a digit rather than a space, so the whole
  // text stays text.
  const ParsedLog log =
      ParseInstallLog(Utf16Le(u"2021-3-5+7-8-9.4 [error] 99999999999 5\r\n"));
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_FALSE(log.records[0].code.has_value());
  EXPECT_EQ(log.records[0].text, "99999999999 5");
}

}  // namespace
}  // namespace brivo::update
