/*
 * Checks UniqueHandle's ownership rules with event handles: closing at scope end, a single
 * transfer on move, INVALID_HANDLE_VALUE counted as none, and release handing back a handle that
 * is still open.
 */
#include "shared/win32/unique_handle.h"

#include <gtest/gtest.h>

namespace brivo::win {
namespace {

// GetHandleInformation fails on a closed handle, so it serves as the open check.
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(UniqueHandle, ClosesOnScopeExit) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    UniqueHandle h(raw);
    EXPECT_TRUE(h);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandle, MoveTransfersOwnershipOnce) {
  UniqueHandle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE raw = a.get();
  UniqueHandle b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), raw);
  // Move-assigning an empty wrapper closes the handle b held.
  b = UniqueHandle();
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandle, InvalidHandleValueIsNotClosedOrValid) {
  UniqueHandle h(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(h);
  UniqueFindHandle f;
  EXPECT_FALSE(f);
}

TEST(UniqueHandle, ReleaseLeavesHandleOpen) {
  UniqueHandle h(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE raw = h.release();
  EXPECT_FALSE(h);
  EXPECT_TRUE(IsOpen(raw));
  CloseHandle(raw);
}

}  // namespace
}  // namespace brivo::win
