/*
 * Tests the shared command-line conventions: input-file checks against a scratch folder, Windows
 * error texts and how they are formatted, the usage-error output, and the help and version
 * options. InputFileTest builds a fresh folder for each test in SetUp and removes it in TearDown,
 * so each case sees only the files the fixture made.
 */
#include "shared/cli/tool_conventions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shared/cli/windows_error_table.h"

namespace brivo::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test's name keep runs and tests from sharing a folder, and
    // remove_all first clears any folder already there under the same name.
    dir_ = std::filesystem::temp_directory_path() /
           ("cli_conventions_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "folder");
    // A zero-byte file, then a four-byte one, so that limits of 3 and 4 fall on either side of its
    // size.
    std::ofstream(dir_ / "empty", std::ios::binary).close();
    std::ofstream(dir_ / "four", std::ios::binary) << "abcd";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const {
    // u8string keeps non-ASCII characters of the temp path intact, and copying its char8_t units
    // into a std::string gives the UTF-8 path that CheckInputFile takes.
    const std::u8string u8 = (dir_ / name).u8string();
    return std::string(u8.begin(), u8.end());
  }
  std::filesystem::path dir_;
};

TEST_F(InputFileTest, EachCaseIsToldApart) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool empty_is_error;
    InputFileState state;
    const char* reason_part;
  };
  // "absent" is never created, so it yields kMissing. "empty" appears twice to show that
  // empty_is_error=false turns kEmpty into kUsable. "four" is kTooLarge with limit 3 but usable
  // with limit 4, so a file exactly at the limit passes.
  const Case cases[] = {
      {"absent", 100, true, InputFileState::kMissing, "No such file"},
      {"folder", 100, true, InputFileState::kDirectory, "is a folder"},
      {"empty", 100, true, InputFileState::kEmpty, "is empty"},
      {"empty", 100, false, InputFileState::kUsable, ""},
      {"four", 3, true, InputFileState::kTooLarge, "larger than the 3 bytes"},
      {"four", 4, true, InputFileState::kUsable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InputFileCheck check = CheckInputFile(Path(c.name), c.limit, c.empty_is_error);
    EXPECT_EQ(check.state, c.state);
    // An empty reason_part marks a usable case, whose reason must itself be empty.
    if (*c.reason_part) {
      EXPECT_THAT(check.reason, HasSubstr(c.reason_part));
    } else {
      EXPECT_EQ(check.reason, "");
    }
  }
}

TEST(WindowsErrorTest, CodesComeWithTheirText) {
  // The system's wording on Windows (Wine's differs from Windows'), the table's elsewhere.
  for (std::uint32_t code : {2u, 5u, 1060u, 1062u}) {
    // Each of these codes must have text on every platform, and its described form is the decimal
    // code followed by that text in parentheses.
    EXPECT_NE(WindowsErrorMessage(code), "") << code;
    EXPECT_EQ(DescribeWindowsError(code),
              std::to_string(code) + " (" + WindowsErrorMessage(code) + ")");
  }
#ifndef _WIN32
  // The exact wording is pinned only off Windows, where it comes from the table.
  EXPECT_EQ(DescribeWindowsError(1062), "1062 (The service has not been started.)");
#endif
  // HRESULTs in hex, as the documentation lists them, never as signed decimals.
  EXPECT_THAT(DescribeWindowsError(0x800B0109u), StartsWith("0x800B0109 ("));
  // This code is expected to have no text, so only the hex code is printed, with no parentheses.
  EXPECT_EQ(DescribeWindowsError(0xA0001234u), "0xA0001234");
}

TEST(WindowsErrorTest, TableHoldsTheCodesTheServicesLog) {
  for (std::uint32_t code : {2u, 5u, 1056u, 1060u, 1062u, 1073u, 12002u, 12029u}) {
    EXPECT_FALSE(KnownWindowsErrorText(code).empty()) << code;
  }
  // 4242 is not in the table, so the lookup gives an empty view.
  EXPECT_TRUE(KnownWindowsErrorText(4242).empty());
}

TEST(UsageTest, NamesTheProblemAndExitsTwo) {
  std::ostringstream err;
  EXPECT_EQ(UsageError(err, "tool", UnknownOption("--frob"), "usage: tool FILE"), 2);
  // Three newline-terminated lines in order: the tool and problem, the usage line, then the
  // pointer to --help.
  EXPECT_EQ(err.str(),
            "tool: unknown option '--frob'\nusage: tool FILE\n"
            "Run 'tool --help' for the options and exit codes.\n");
}

TEST(UsageTest, HelpAndVersionOptions) {
  EXPECT_TRUE(IsHelpOption("--help"));
  EXPECT_TRUE(IsHelpOption("-h"));
  EXPECT_FALSE(IsHelpOption("--helpme"));
  EXPECT_TRUE(IsVersionOption("--version"));
  std::ostringstream out;
  EXPECT_EQ(PrintVersion(out, "tool"), 0);
  // Four dot-separated numbers (GoogleTest's regular expressions on Windows have no classes).
  const std::string text = out.str();
  ASSERT_THAT(text, StartsWith("tool "));
  // After "tool " only digits and dots may appear, so the first other character must be the final
  // newline at the last index.
  EXPECT_EQ(text.find_first_not_of("0123456789.", 5), text.size() - 1) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 3) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace brivo::cli
