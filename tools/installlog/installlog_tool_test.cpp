/*
 * Runs RunInstallLogTool end to end: each test writes bytes to its own temporary file, runs the
 * tool with captured streams, and checks the exit code, stdout and stderr. Entries are built with
 * the library's FormatLogLine, so they match what the reader accepts. Hand-written bytes check
 * what it must reject.
 */
#include "tools/installlog/installlog_tool.h"

#include "shared/cli/tool_conventions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brivo::tools {
namespace {

using update::FormatLogLine;
using update::LogLevel;
using update::UtcTime;

class LogFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Naming the file after the test keeps tests from sharing a file, and TearDown removes it
    // again.
    path_ = std::filesystem::temp_directory_path() /
            (std::string("installlog_") + info->name() + ".log");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Put(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary).write(bytes.data(),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  // Both streams are emptied first so that each Run is checked only against its own output.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunInstallLogTool(args, out_, err_);
  }
  // The path goes through u8string so that a temporary folder with non-ASCII characters still
  // reaches the tool as UTF-8 bytes.
  std::string File() const {
    const std::u8string s = path_.u8string();
    return std::string(s.begin(), s.end());
  }
  std::filesystem::path path_;
  std::ostringstream out_, err_;
};

// The last field prints as the three-digit fraction: 4 becomes ".004" in the expected lines.
const UtcTime kT{2021, 3, 5, 7, 8, 9, 4};

TEST_F(LogFileFixture, PrintsEachEntryWithItsMeaning) {
  // The first entry has no leading event code, so its line gets no "--" meaning, and 4242 shows
  // that an unknown code is still printed with a note. The warning's -2146893802 is the same
  // 32-bit value as 0x80090016u, so the expectation checks that a negative code is described as
  // that unsigned error.
  Put(FormatLogLine(kT, LogLevel::kInfo, "C:\\Windows\\SysWOW64\\sau.exe") +
      FormatLogLine(kT, LogLevel::kInfo, "1629 updates.example") +
      FormatLogLine(kT, LogLevel::kWarning, "1148 -2146893802") +
      FormatLogLine(kT, LogLevel::kError, "1234 5") +
      FormatLogLine(kT, LogLevel::kInfo, "1622 1") +
      FormatLogLine(kT, LogLevel::kError, "4242"));
  EXPECT_EQ(Run({File()}), 0);
  EXPECT_EQ(out_.str(),
            "2021-03-05 07:08:09.004 [info] C:\\Windows\\SysWOW64\\sau.exe\n"
            "2021-03-05 07:08:09.004 [info] 1629 updates.example  -- settings: update server "
            "domain from the configuration; updates.example\n"
            "2021-03-05 07:08:09.004 [warning] 1148 -2146893802  -- file digest: digest: "
            "cryptographic context could not be acquired; system error " +
                cli::DescribeWindowsError(0x80090016u) +
                "\n"
                "2021-03-05 07:08:09.004 [error] 1234 5  -- update check: ActiveX update failed; "
                "system error " +
                cli::DescribeWindowsError(5) + "\n"
            "2021-03-05 07:08:09.004 [info] 1622 1  -- service host: service control "
            "received; control code 1\n"
            "2021-03-05 07:08:09.004 [error] 4242  -- unknown event code\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LogFileFixture, LevelFilterKeepsThatLevelAndMoreSevere) {
  Put(FormatLogLine(kT, LogLevel::kInfo, "1608") + FormatLogLine(kT, LogLevel::kWarning, "1475") +
      FormatLogLine(kT, LogLevel::kError, "1301"));
  // The option may come before or after the file name, as the second run shows.
  EXPECT_EQ(Run({"--level", "error", File()}), 0);
  EXPECT_EQ(out_.str(),
            "2021-03-05 07:08:09.004 [error] 1301  -- update check: update attempt limit "
            "reached; switched to notify mode\n");
  EXPECT_EQ(Run({File(), "--level", "warning"}), 0);
  EXPECT_NE(out_.str().find("1475"), std::string::npos);
  EXPECT_EQ(out_.str().find("1608"), std::string::npos);
}

TEST_F(LogFileFixture, TruncatedAndGarbledInputIsReportedAndWhatIsWholeIsShown) {
  std::string bytes = FormatLogLine(kT, LogLevel::kError, "1301") + std::string("\x01\x02", 2) +
                      FormatLogLine(kT, LogLevel::kError, "1432");
  bytes += FormatLogLine(kT, LogLevel::kError, "1234 5").substr(0, 21);  // cut mid-entry
  Put(bytes);
  EXPECT_EQ(Run({File()}), 1);
  EXPECT_NE(out_.str().find("1301"), std::string::npos);
  EXPECT_NE(err_.str().find("line 2: not an install-log entry"), std::string::npos);
  EXPECT_NE(err_.str().find("odd number of bytes"), std::string::npos);
  EXPECT_NE(err_.str().find("truncated"), std::string::npos);
}

TEST_F(LogFileFixture, EightBitTextIsNotALog) {
  Put("2021-3-5+7-8-9.4 [error] 1234 5\r\n");
  EXPECT_EQ(Run({File()}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(err_.str().find("not UTF-16LE"), std::string::npos);
}

TEST_F(LogFileFixture, UsageErrorsAndUnreadableFiles) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_NE(err_.str().find("usage"), std::string::npos);
  EXPECT_EQ(Run({"--level"}), 2);
  EXPECT_EQ(Run({"--level", "fatal", "x"}), 2);
  EXPECT_EQ(Run({"--bogus", "x"}), 2);
  EXPECT_EQ(Run({"a", "b"}), 2);
  // A missing file counts as unreadable (exit 2), and the message must name it.
  EXPECT_EQ(Run({File() + ".missing"}), 2);
  EXPECT_NE(err_.str().find(".missing"), std::string::npos);
  // An empty log is not a clean one: the service has never written to it.
  Put("");
  EXPECT_EQ(Run({File()}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(err_.str().find("is empty"), std::string::npos);
}

TEST_F(LogFileFixture, WindowsErrorCodesComeWithTheirText) {
  // A normal uninstall stops a service that is not running: 1226 with 1062.
  Put(FormatLogLine(kT, LogLevel::kError, "1226 1062") +
      FormatLogLine(kT, LogLevel::kError, "1214 12029"));
  EXPECT_EQ(Run({File()}), 0);
  EXPECT_NE(out_.str().find("system error 1062 (" + cli::WindowsErrorMessage(1062) + ")"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("system error 12029 ("), std::string::npos) << out_.str();
  // Without this check, an empty message would make the first search look for "()" and pass
  // without testing anything.
  EXPECT_NE(cli::WindowsErrorMessage(1062), "");
}

TEST_F(LogFileFixture, CodeListNamesEveryCode) {
  // --codes needs no file, and each listed line starts with the code, the level in brackets, then
  // the component.
  EXPECT_EQ(Run({"--codes"}), 0);
  EXPECT_NE(out_.str().find("1119 [warning] file digest:"), std::string::npos);
  EXPECT_NE(out_.str().find("1638 [info] download:"), std::string::npos);
}

}  // namespace
}  // namespace brivo::tools
