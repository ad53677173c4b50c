/*
 * Checks that Widen and Narrow round-trip empty, ASCII and multi-byte samples, that Widen yields
 * UTF-16 code units, and that an embedded NUL is kept by length.
 */
#include "shared/win32/utf.h"

#include <gtest/gtest.h>

namespace brivo::win {
namespace {

TEST(Utf, RoundTripsAsciiAndNonAscii) {
  const std::string samples[] = {"", "tvs.cfg", "C:\\Users\\J\xC3\xBCrgen",
                                 "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x8E\xB5 music"};
  for (const auto& s : samples) EXPECT_EQ(Narrow(Widen(s)), s) << s;
}

TEST(Utf, WidensToUtf16CodeUnits) {
  EXPECT_EQ(Widen("\xC3\xA9"), std::wstring(L"\u00E9"));
  EXPECT_EQ(Widen("\xF0\x9F\x8E\xB5").size(), 2u);  // a surrogate pair
}

TEST(Utf, EmbeddedNulIsKept) {
  const std::string s("a\0b", 3);
  EXPECT_EQ(Widen(s).size(), 3u);
  EXPECT_EQ(Narrow(Widen(s)), s);
}

}  // namespace
}  // namespace brivo::win
