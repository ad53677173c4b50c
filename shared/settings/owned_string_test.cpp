/*
 * Checks that each reading gives the same answer through the free function and through
 * OwnedString, and that Append, LowerAscii and copies behave as the header states.
 */
#include "shared/settings/owned_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace SASM {
namespace {

TEST(OwnedStringTest, BooleanReadings) {
  struct Case {
    const char* value;
    bool expected;
  };
  // "99999999999" is true because ReadInt clamps it to INT_MAX rather than wrapping to zero. "yes
  // " misses the word list by its trailing space and has no leading digit, so it reads 0. "0x10"
  // stops at the x after reading 0.
  const Case cases[] = {
      {"1", true},      {"yes", true},    {"Y", true},      {"TRUE", true},  {"-1", true},
      {"t", true},      {"True", true},   {"yEs", true},    {"2x", true},    {" 7", true},
      {"+3", true},     {"99999999999", true},
      {"0", false},     {"no", false},    {"false", false}, {"", false},     {"x2", false},
      {"-0", false},    {"00", false},    {"yes ", false},  {"truth", false}, {"n", false},
      {"f", false},     {"+", false},     {"0x10", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadBool(c.value), c.expected) << '"' << c.value << '"';
    EXPECT_EQ(OwnedString(c.value).AsBool(), c.expected) << '"' << c.value << '"';
  }
}

TEST(OwnedStringTest, IntegerReadingsClampToInt32) {
  struct Case {
    const char* value;
    std::int32_t expected;
  };
  // "2147483648" is one past INT_MAX, so the 64-bit magnitude exceeds kMax and the result clamps.
  // In "- 5" the blank after the sign ends the digits, so it reads 0.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  \t\n-17rest", -17},
      {"+8", 8},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"123456789012345678901234567890", INT_MAX},
      {"-123456789012345678901234567890", INT_MIN},
      {"0007", 7},
      {"- 5", 0},
      {"3.9", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadInt(c.value), c.expected) << '"' << c.value << '"';
    EXPECT_EQ(OwnedString(c.value).AsInt(), c.expected) << '"' << c.value << '"';
  }
}

TEST(OwnedStringTest, AppendAndLowerAsciiOnly) {
  OwnedString s("MiXeD");
  // The two high bytes pass through LowerAscii untouched, while the ASCII Z after them is lowered.
  s.Append("-\xC3\x84Z").LowerAscii();
  EXPECT_EQ(s.str(), "mixed-\xC3\x84z");
  EXPECT_STREQ(s.c_str(), "mixed-\xC3\x84z");
  OwnedString copy = s;
  copy.Append("!");
  EXPECT_EQ(s.str(), "mixed-\xC3\x84z");  // copies own their text
}

}  // namespace
}  // namespace SASM
