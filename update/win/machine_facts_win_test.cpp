#include "update/win/machine_facts_win.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace brivo::update::win {
namespace {

// Both builds run on 64-bit Windows (a win64 prefix): the x86_64 build knows it by definition,
// the i686 build, a WOW64 process there, learns it from IsWow64Process; the i686 run is the one
// that exercises that call.
TEST(MachineFacts, BothBuildsSeeSixtyFourBitWindowsAndTheClassIsNt6OrLater) {
  UpdateSettings settings;
  settings.os_class = 0;
  ReadMachineFacts(settings);
  EXPECT_TRUE(settings.is_64bit_os);
  EXPECT_TRUE(IsWindows64Bit());
#if !defined(_WIN64)
  BOOL wow64 = FALSE;
  ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
  EXPECT_TRUE(wow64) << "the i686 tests must run as WOW64 processes";
#endif
  // Wine reports Windows 7 (6.1) or later.
  EXPECT_GE(settings.os_class, 2);
  EXPECT_LE(settings.os_class, 3);
}

}  // namespace
}  // namespace brivo::update::win
