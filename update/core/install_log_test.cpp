/*
 * Tests the writer: the exact bytes FormatLogLine produces, the forms the text helpers build, the
 * level filter in InstallLog::Write, the escaping of outside text, and how EntryLimit scopes
 * count, withhold and sum up entries. The filter and limit tests write through
 * testing::RecordingLog and compare its Entries() with strings of level and text.
 */
#include "update/core/install_log.h"

#include <gtest/gtest.h>

#include "update/core/install_log_reader.h"
#include "update/core/testing/fakes.h"
#include "update/core/testing/utf16_bytes.h"

namespace brivo::update {
namespace {

using testing::Utf16Le;

TEST(InstallLogLine, GoldenLineHasNoLeadingZerosAndEndsInCrLf) {
  const UtcTime t{2021, 3, 5, 7, 8, 9, 4};
  EXPECT_EQ(FormatLogLine(t, LogLevel::kError, "1234 5"),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] 1234 5\r\n"));
}

TEST(InstallLogLine, LevelWordsAndTwoDigitFields) {
  const UtcTime t{2020, 1, 16, 22, 44, 9, 123};
  EXPECT_EQ(FormatLogLine(t, LogLevel::kInfo, "1608"),
            Utf16Le(u"2020-1-16+22-44-9.123 [info] 1608\r\n"));
  EXPECT_EQ(FormatLogLine(t, LogLevel::kWarning, "x"),
            Utf16Le(u"2020-1-16+22-44-9.123 [warning] x\r\n"));
}

TEST(InstallLogLine, TextIsWrittenAsUtf16AndBadBytesAsReplacement) {
  const UtcTime t{2021, 3, 5, 7, 8, 9, 4};
  // "\xC3\xBC" becomes one UTF-16 unit and the four-byte sequence becomes a surrogate pair.
  EXPECT_EQ(FormatLogLine(t, LogLevel::kError, "C:\\Pr\xC3\xBC" "f\xF0\x9F\x98\x80"),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] C:\\Pr\u00FCf\U0001F600\r\n"));
  // 0xFF cannot start UTF-8, so it alone becomes U+FFFD and the 'b' after it is kept.
  EXPECT_EQ(FormatLogLine(t, LogLevel::kError, "a\xFF" "b"),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] a\uFFFDb\r\n"));
}

TEST(InstallLogText, EventHelperForms) {
  EXPECT_EQ(EventText(1608).str(), "1608");
  EXPECT_EQ(EventText(1234, 5u).str(), "1234 5");
  // HRESULT-style errors keep the signed 32-bit form of the helper.
  EXPECT_EQ(EventText(1148, 0x80090016u).str(), "1148 -2146893802");
  EXPECT_EQ(EventText(1629, std::string_view("update.example")).str(), "1629 update.example");
  EXPECT_EQ(Decimal(-1), "-1");
}

// No SetVerbose call, so verbose logging is off and only the error passes the filter.
TEST(InstallLogFilter, VerboseOffWritesOnlyErrors) {
  testing::RecordingLog r;
  r.log.Write(LogLevel::kInfo, EventText(1608));
  r.log.Write(LogLevel::kWarning, EventText(1475));
  r.log.Write(LogLevel::kError, EventText(1301));
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[error] 1301"}));
}

TEST(InstallLogFilter, VerboseOnWritesEveryLevelOneAppendEach) {
  testing::RecordingLog r;
  r.log.SetVerbose(true);
  r.log.Write(LogLevel::kInfo, EventText(1608));
  r.log.Write(LogLevel::kWarning, EventText(1475));
  r.log.Write(LogLevel::kError, EventText(1301));
  EXPECT_EQ(r.Entries(),
            (std::vector<std::string>{"[info] 1608", "[warning] 1475", "[error] 1301"}));
  EXPECT_EQ(r.file.appends.size(), 3u);
}

TEST(InstallLogText, OutsideTextNeitherEndsItsEntryNorBecomesACode) {
  // Whatever a server, a setting or an argument holds, each entry reads back as one record,
  // with the service's code or, for a note, none.
  const std::string hostile[] = {
      "1602",
      "\r\n2021-1-1+0-0-0.0 [info] 1602",
      "a\rb\nc",
      std::string("\0\x01\x7f\x85", 4),
      "\xE2\x80\xA8 1602",  // U+2028
      "\xFF\xFE"
      "1602",  // not UTF-8
      "9 lives",
      std::string(1000, '\n'),
  };
  const UtcTime t{2021, 3, 5, 7, 8, 9, 4};
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    const ParsedLog coded =
        ParseInstallLog(FormatLogLine(t, LogLevel::kInfo, EventText(1630, text).str()));
    ASSERT_EQ(coded.records.size(), 1u);
    EXPECT_TRUE(coded.problems.empty());
    EXPECT_EQ(coded.records[0].code, 1630);
    EXPECT_LE(coded.records[0].rest.size(), kMaxOutsideTextBytes);

    const ParsedLog note = ParseInstallLog(FormatLogLine(t, LogLevel::kInfo, NoteText(text).str()));
    ASSERT_EQ(note.records.size(), 1u);
    EXPECT_TRUE(note.problems.empty());
    EXPECT_FALSE(note.records[0].code.has_value()) << note.records[0].text;
    EXPECT_LE(note.records[0].text.size(), kMaxOutsideTextBytes);
  }
  // Only the first character is escaped; the digits after it stay.
  EXPECT_EQ(NoteText("1602 x").str(), "\\x31602 x");
  // Only a leading digit is escaped, so a leading '-' stays as it is.
  EXPECT_EQ(NoteText("-install").str(), "-install");
  EXPECT_EQ(EventText(1630, std::string_view("/a\r\nb")).str(), "1630 /a\\r\\nb");
}

TEST(InstallLogLimit, EntriesBeyondTheLimitAreCountedAndSummedUpOnce) {
  testing::RecordingLog r;
  r.log.SetVerbose(true);
  {
    // Limit 2: the first two warnings are written; the other three warnings and the error are
    // withheld, which gives the summary "1448 4".
    EntryLimit limit(r.log, 2, 1448);
    for (int i = 0; i < 5; ++i) r.log.Write(LogLevel::kWarning, EventText(1447));
    r.log.Write(LogLevel::kError, EventText(1301));  // a bound is a bound, at any level
  }
  r.log.Write(LogLevel::kInfo, EventText(1612));  // after the scope, unlimited again
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[warning] 1447", "[warning] 1447",
                                                   "[warning] 1448 4", "[info] 1612"}));

  // Only entries the filter lets through count; a scope that withheld none writes no summary.
  testing::RecordingLog quiet;
  {
    // With verbose logging off, the warnings are dropped before the limit, so the error is the
    // only entry admitted and none is withheld.
    EntryLimit limit(quiet.log, 1, 1448);
    for (int i = 0; i < 5; ++i) quiet.log.Write(LogLevel::kWarning, EventText(1447));
    quiet.log.Write(LogLevel::kError, EventText(1301));
  }
  EXPECT_EQ(quiet.Entries(), (std::vector<std::string>{"[error] 1301"}));

  // An inner scope's summary counts against the outer scope.
  testing::RecordingLog nested;
  nested.log.SetVerbose(true);
  {
    // The outer limit admits the first warning. The inner limit of 0 withholds one, and its
    // summary becomes the outer limit's second entry. The last warning is withheld by the outer
    // limit, whose summary is then written with no limit active.
    EntryLimit outer(nested.log, 2, 1448);
    nested.log.Write(LogLevel::kWarning, EventText(1447));
    {
      EntryLimit inner(nested.log, 0, 1448);
      nested.log.Write(LogLevel::kWarning, EventText(1447));
    }
    nested.log.Write(LogLevel::kWarning, EventText(1447));
  }
  EXPECT_EQ(nested.Entries(),
            (std::vector<std::string>{"[warning] 1447", "[warning] 1448 1", "[warning] 1448 1"}));
}

}  // namespace
}  // namespace brivo::update
