#include "update/core/install_log.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(FormatLogLine(t, LogLevel::kError, "C:\\Pr\xC3\xBC" "f\xF0\x9F\x98\x80"),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] C:\\Pr\u00FCf\U0001F600\r\n"));
  EXPECT_EQ(FormatLogLine(t, LogLevel::kError, "a\xFF" "b"),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] a\uFFFDb\r\n"));
}

TEST(InstallLogText, EventHelperForms) {
  EXPECT_EQ(EventText(1608), "1608");
  EXPECT_EQ(EventText(1234, 5u), "1234 5");
  // HRESULT-style errors keep the signed 32-bit form of the helper.
  EXPECT_EQ(EventText(1148, 0x80090016u), "1148 -2146893802");
  EXPECT_EQ(EventText(1629, std::string_view("update.example")), "1629 update.example");
  EXPECT_EQ(Decimal(-1), "-1");
}

TEST(InstallLogFilter, VerboseOffWritesOnlyErrors) {
  testing::RecordingLog r;
  r.log.Write(LogLevel::kInfo, "1608");
  r.log.Write(LogLevel::kWarning, "1475");
  r.log.Write(LogLevel::kError, "1301");
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[error] 1301"}));
}

TEST(InstallLogFilter, VerboseOnWritesEveryLevelOneAppendEach) {
  testing::RecordingLog r;
  r.log.SetVerbose(true);
  r.log.Write(LogLevel::kInfo, "1608");
  r.log.Write(LogLevel::kWarning, "1475");
  r.log.Write(LogLevel::kError, "1301");
  EXPECT_EQ(r.Entries(),
            (std::vector<std::string>{"[info] 1608", "[warning] 1475", "[error] 1301"}));
  EXPECT_EQ(r.file.appends.size(), 3u);
}

}  // namespace
}  // namespace brivo::update
