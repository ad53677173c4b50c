/*
 * Checks the string vector's doubling growth, its copying of appended items, its behaviour when
 * the replaceable allocator returns nullptr, and its numeric-aware order. The allocator hook is
 * process-wide, so tests that make allocation fail install it only through a guard that puts the
 * default back.
 */
#include "shared/settings/string_vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace SASM {
namespace {

std::vector<std::string> Contents(const StringVector& v) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < v.size(); ++i) out.push_back(v.at(i).str());
  return out;
}

TEST(StringVectorTest, GrowsByDoublingFromTen) {
  StringVector v;
  EXPECT_EQ(v.capacity(), 10u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(v.Append(OwnedString(std::to_string(i))));
  EXPECT_EQ(v.capacity(), 10u);
  ASSERT_TRUE(v.Append(OwnedString("10")));
  EXPECT_EQ(v.capacity(), 20u);
  for (int i = 11; i < 21; ++i) ASSERT_TRUE(v.Append(OwnedString(std::to_string(i))));
  // Items 11 to 20 bring the count to 21; the twenty-first append finds 20 full slots and doubles
  // the capacity again, to 40.
  EXPECT_EQ(v.capacity(), 40u);
  ASSERT_EQ(v.size(), 21u);
  for (unsigned i = 0; i < v.size(); ++i) EXPECT_EQ(v.at(i).str(), std::to_string(i));
}

TEST(StringVectorTest, StoresACloneNeverTheCallersItem) {
  StringVector v;
  OwnedString item("first");
  ASSERT_TRUE(v.Append(item));
  item.Append("-changed");
  EXPECT_EQ(v.at(0).str(), "first");
  EXPECT_NE(&v.at(0), &item);
}

// Allocations still allowed, spent one per call: with 1, the first call allocates and leaves 0,
// and the next call sees 0 and returns nullptr.
int g_allocations_before_failure = 0;
void** FailingAfter(std::size_t count) {
  if (g_allocations_before_failure-- <= 0) return nullptr;
  return new (std::nothrow) void*[count];
}

class AllocatorGuard {
 public:
  explicit AllocatorGuard(int successes) {
    g_allocations_before_failure = successes;
    SMImplementation::SetItemArrayAllocatorForTesting(FailingAfter);
  }
  ~AllocatorGuard() { SMImplementation::SetItemArrayAllocatorForTesting(nullptr); }
};

TEST(StringVectorTest, FailedGrowthKeepsCapacityAndDoesNotAppend) {
  StringVector v;
  AllocatorGuard guard(1);  // the first array only
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(v.Append(OwnedString(std::to_string(i))));
  // Growing to 20 slots fails here, so the append reports false while the ten stored items and the
  // capacity are kept.
  EXPECT_FALSE(v.Append(OwnedString("10")));
  EXPECT_EQ(v.capacity(), 10u);
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(v.at(9).str(), "9");
}

// The guard is installed after construction yet the first Append already fails, so the item array
// is allocated on the first append rather than by the constructor.
TEST(StringVectorTest, FailedFirstArrayAppendsNothing) {
  StringVector v;
  AllocatorGuard guard(0);
  EXPECT_FALSE(v.Append(OwnedString("a")));
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), 10u);
  v.SortNumericAware();  // nothing to sort, nothing to crash on
}

TEST(StringVectorTest, NumericAwareOrder) {
  StringVector v;
  for (const char* name : {"10", "b", "2", "B", "a10", "\xC3\xA9t\xC3\xA9", "002", "1", "a9",
                           "99999999999999999999999", "100000000000000000000000", "-1", ""}) {
    ASSERT_TRUE(v.Append(OwnedString(name)));
  }
  v.SortNumericAware();
  std::vector<std::string> got = Contents(v);
  // Non-numeric names byte-wise (unsigned: 0xC3 after ASCII), then numeric names by value.
  const std::vector<std::string> non_numeric = {"", "-1", "B", "a10", "a9", "b", "\xC3\xA9t\xC3\xA9"};
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 7), non_numeric);
  EXPECT_EQ(got[7], "1");
  // Equal values are not less in either direction, so the sort may leave these two in either
  // order.
  EXPECT_TRUE((got[8] == "2" && got[9] == "002") || (got[8] == "002" && got[9] == "2"));
  EXPECT_EQ(got[10], "10");
  EXPECT_EQ(got[11], "99999999999999999999999");
  EXPECT_EQ(got[12], "100000000000000000000000");
}

TEST(StringVectorTest, NumericAwareLessTable) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // "z" precedes "0" because non-numeric names come first, "1a" is non-numeric and so precedes
  // "1", and byte 0x80 follows "b" because bytes compare unsigned.
  const Case cases[] = {
      {"9", "10", true},    {"10", "9", false},  {"z", "0", true},    {"0", "z", false},
      {"07", "7", false},   {"7", "07", false},  {"a", "b", true},    {"b", "\x80", true},
      {"1a", "1", true},    {"0", "00", false},  {"12", "13", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumericAwareLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

}  // namespace
}  // namespace SASM
