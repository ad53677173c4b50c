// The analytics settings on the prefix's real tvs.cfg (C:\windows\syswow64\Tessal\Brivo), and
// the collection rule applied to what is read from it. Shared by every test program of the prefix: run serially,
// and what was there is put back.
#include "feedback/win/analytics_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shared/settings/config_store.h"
#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {
namespace {

using brivo::win::UniqueHandle;

class RealSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = brivo::win::Widen(SASM::ConfigurationFilePath());
    ASSERT_FALSE(path_.empty());
    const std::wstring brivo = path_.substr(0, path_.find_last_of(L'\\'));
    const std::wstring tessal = brivo.substr(0, brivo.find_last_of(L'\\'));
    CreateDirectoryW(tessal.c_str(), nullptr);
    CreateDirectoryW(brivo.c_str(), nullptr);
    had_file_ = Read(saved_);
    DeleteFileW(path_.c_str());
  }
  void TearDown() override {
    if (had_file_) {
      Write(saved_);
    } else {
      DeleteFileW(path_.c_str());
    }
  }
  bool Read(std::string& out) {
    UniqueHandle f(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!f) return false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return true;
  }
  std::string Content() {
    std::string out;
    Read(out);
    return out;
  }
  void Write(const std::string& text) {
    UniqueHandle f(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(f);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  }

  std::wstring path_;
  bool had_file_ = false;
  std::string saved_;
};

TEST_F(RealSettingsFile, ReadersUseTheBooleanAndIntegerRulesAndTheAbsentValues) {
  TvsAnalyticsSettings settings;
  EXPECT_FALSE(settings.Read().disabled);
  EXPECT_FALSE(settings.Read().user_choice);
  EXPECT_EQ(settings.Read().throttle, 0);
  const struct {
    const char* value;
    bool boolean;
    std::int32_t integer;
  } rows[] = {{"TRUE", true, 0},       {"Y", true, 0},          {"on", false, 0},
              {"1", true, 1},          {"-3", true, -3},        {"0x1", false, 0},
              {" 500", true, 500},     {"99999999999", true, 2147483647},
              {"-99999999999", true, -2147483647 - 1},          {"12abc", true, 12}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    Write(std::string("DisableAnalytics=") + row.value + "\r\nAnalyticsUserChoice=" + row.value +
          "\r\nAnalyticsThrottleValue=" + row.value + "\r\n");
    const AnalyticsValues values = settings.Read();
    EXPECT_EQ(values.disabled, row.boolean);
    EXPECT_EQ(values.user_choice, row.boolean);
    EXPECT_EQ(values.throttle, row.integer);
  }
}

TEST_F(RealSettingsFile, TheWritersFiveCasesEachSaveTheFile) {
  Write("Other=kept\r\nDisableAnalytics=1\r\n");
  std::uint32_t next = 1234;
  TvsAnalyticsSettings fixed([&](std::uint32_t& v) { return v = next, true; });
  ASSERT_TRUE(fixed.Write(AnalyticsWrite::kOptIn));
  ASSERT_TRUE(fixed.Write(AnalyticsWrite::kNewThrottle));
  EXPECT_EQ(Content(),
            "Other=kept\r\nDisableAnalytics=1\r\nAnalyticsUserChoice=1\r\n"
            "AnalyticsThrottleValue=1235\r\n");
  ASSERT_TRUE(fixed.Write(AnalyticsWrite::kOptOut));
  ASSERT_TRUE(fixed.Write(AnalyticsWrite::kZeroThrottle));
  ASSERT_TRUE(fixed.Write(AnalyticsWrite::kEnable));
  EXPECT_EQ(Content(),
            "Other=kept\r\nDisableAnalytics=0\r\nAnalyticsUserChoice=0\r\n"
            "AnalyticsThrottleValue=0\r\n");
  // No random bits: no throttle value is written, and the write reports failure.
  TvsAnalyticsSettings broken([](std::uint32_t&) { return false; });
  EXPECT_FALSE(broken.Write(AnalyticsWrite::kNewThrottle));
  EXPECT_EQ(fixed.Read().throttle, 0);
}

TEST_F(RealSettingsFile, WritesFailWithoutTheFolder) {
  const std::wstring brivo = path_.substr(0, path_.find_last_of(L'\\'));
  if (had_file_) GTEST_SKIP() << "the prefix has a tvs.cfg of its own";
  // Other programs of the prefix leave files in the folder (the update service's install log):
  // move the whole folder aside rather than expect it to be empty.
  const std::wstring aside = brivo + L".aside";
  ASSERT_TRUE(MoveFileW(brivo.c_str(), aside.c_str()));
  TvsAnalyticsSettings settings;
  EXPECT_FALSE(settings.Write(AnalyticsWrite::kOptIn));
  EXPECT_FALSE(settings.Write(AnalyticsWrite::kNewThrottle));
  DeleteFileW(path_.c_str());  // only there if a write wrongly made the folder
  RemoveDirectoryW(brivo.c_str());
  ASSERT_TRUE(MoveFileW(aside.c_str(), brivo.c_str()));
}

TEST_F(RealSettingsFile, InstallDrawsAFreshThrottleInRangeEachTime) {
  std::map<std::int32_t, int> seen;
  TvsAnalyticsSettings settings;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(settings.Write(AnalyticsWrite::kNewThrottle));
    const std::int32_t value = settings.Read().throttle;
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 10000);
    ++seen[value];
  }
  // Twenty draws in the same second: a generator seeded with the time would repeat one value.
  EXPECT_GE(seen.size(), 15u);
}

// The collection rule applied to values read from the real file: the spellings the readers
// accept decide whether this installation collects.
TEST_F(RealSettingsFile, TheCollectionRuleOnValuesReadFromTheFile) {
  const struct {
    const char* file;  // nullptr: no file
    std::int32_t threshold;
    CollectionVerdict verdict;
  } rows[] = {
      {nullptr, 500, CollectionVerdict::kNoConsent},
      {"DisableAnalytics=1\nAnalyticsUserChoice=1\nAnalyticsThrottleValue=1\n", 500,
       CollectionVerdict::kDisabled},
      {"AnalyticsUserChoice=TRUE\nAnalyticsThrottleValue=500\n", 500, CollectionVerdict::kCollect},
      {"AnalyticsUserChoice=Y\nAnalyticsThrottleValue=500\n", 500, CollectionVerdict::kCollect},
      {"AnalyticsUserChoice=yes\nAnalyticsThrottleValue=500\n", 499, CollectionVerdict::kNotSampled},
      {"AnalyticsUserChoice=on\nAnalyticsThrottleValue=500\n", 500, CollectionVerdict::kNoConsent},
      {"AnalyticsUserChoice=1\n", 500, CollectionVerdict::kNoThrottle},
      {"AnalyticsUserChoice=1\nAnalyticsThrottleValue=0\n", 500, CollectionVerdict::kNoThrottle},
  };
  TvsAnalyticsSettings settings;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file == nullptr ? "no file" : row.file);
    DeleteFileW(path_.c_str());
    if (row.file != nullptr) Write(row.file);
    EXPECT_EQ(JudgeCollection(settings.Read(), row.threshold), row.verdict);
  }
}

}  // namespace
}  // namespace brivo::feedback
