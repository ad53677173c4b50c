#include "update/win/machine_facts_win.h"

#include <gtest/gtest.h>

namespace brivo::update::win {
namespace {

TEST(MachineFacts, SixtyFourBitBuildIsOnSixtyFourBitWindowsAndTheClassIsNt6OrLater) {
  UpdateSettings settings;
  settings.os_class = 0;
  ReadMachineFacts(settings);
  EXPECT_TRUE(settings.is_64bit_os);
  EXPECT_TRUE(IsWindows64Bit());
  // Wine reports Windows 7 (6.1) or later.
  EXPECT_GE(settings.os_class, 2);
  EXPECT_LE(settings.os_class, 3);
}

}  // namespace
}  // namespace brivo::update::win
