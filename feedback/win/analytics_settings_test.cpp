// The analytics settings on the prefix's real tvs.cfg (C:\windows\syswow64\Tessal\Brivo), and
// the worker's gates read from it. Shared by every test program of the prefix: run serially,
// and what was there is put back.
#include "feedback/win/analytics_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "feedback/win/feedback_worker.h"
#include "feedback/testing/worker_test_support.h"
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
  EXPECT_FALSE(ReadDisableAnalytics());
  EXPECT_FALSE(ReadAnalyticsUserChoice());
  EXPECT_EQ(ReadAnalyticsThrottleValue(), 0);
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
    EXPECT_EQ(ReadDisableAnalytics(), row.boolean);
    EXPECT_EQ(ReadAnalyticsUserChoice(), row.boolean);
    EXPECT_EQ(ReadAnalyticsThrottleValue(), row.integer);
  }
}

TEST_F(RealSettingsFile, TheWritersFiveCasesEachSaveTheFile) {
  Write("Other=kept\r\nDisableAnalytics=1\r\n");
  std::uint32_t next = 1234;
  const RandomSource fixed = [&](std::uint32_t& v) { return v = next, true; };
  ASSERT_TRUE(WriteAnalyticsSetting(AnalyticsWrite::kOptIn, fixed));
  ASSERT_TRUE(WriteAnalyticsSetting(AnalyticsWrite::kNewThrottle, fixed));
  EXPECT_EQ(Content(),
            "Other=kept\r\nDisableAnalytics=1\r\nAnalyticsUserChoice=1\r\n"
            "AnalyticsThrottleValue=1235\r\n");
  ASSERT_TRUE(WriteAnalyticsSetting(AnalyticsWrite::kOptOut, fixed));
  ASSERT_TRUE(WriteAnalyticsSetting(AnalyticsWrite::kZeroThrottle, fixed));
  ASSERT_TRUE(WriteAnalyticsSetting(AnalyticsWrite::kEnable, fixed));
  EXPECT_EQ(Content(),
            "Other=kept\r\nDisableAnalytics=0\r\nAnalyticsUserChoice=0\r\n"
            "AnalyticsThrottleValue=0\r\n");
  // No random bits: no throttle value is written, and the write reports failure.
  EXPECT_FALSE(WriteAnalyticsSetting(AnalyticsWrite::kNewThrottle,
                                     [](std::uint32_t&) { return false; }));
  EXPECT_EQ(ReadAnalyticsThrottleValue(), 0);
}

TEST_F(RealSettingsFile, WritesFailWithoutTheFolder) {
  const std::wstring brivo = path_.substr(0, path_.find_last_of(L'\\'));
  if (had_file_) GTEST_SKIP() << "the prefix has a tvs.cfg of its own";
  // Other programs of the prefix leave files in the folder (the update service's install log):
  // move the whole folder aside rather than expect it to be empty.
  const std::wstring aside = brivo + L".aside";
  ASSERT_TRUE(MoveFileW(brivo.c_str(), aside.c_str()));
  EXPECT_FALSE(WriteAnalyticsSetting(AnalyticsWrite::kOptIn));
  EXPECT_FALSE(WriteAnalyticsSetting(AnalyticsWrite::kNewThrottle));
  DeleteFileW(path_.c_str());  // only there if a write wrongly made the folder
  RemoveDirectoryW(brivo.c_str());
  ASSERT_TRUE(MoveFileW(aside.c_str(), brivo.c_str()));
}

TEST_F(RealSettingsFile, InstallDrawsAFreshThrottleInRangeEachTime) {
  std::map<std::int32_t, int> seen;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(WriteAnalyticsSetting(AnalyticsWrite::kNewThrottle));
    const std::int32_t value = ReadAnalyticsThrottleValue();
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 10000);
    ++seen[value];
  }
  // Twenty draws in the same second: a generator seeded with the time would repeat one value.
  EXPECT_GE(seen.size(), 15u);
}

TEST(DrawThrottleValue, MapsEveryBitPatternIntoOneToTenThousandUniformly) {
  const struct {
    std::vector<std::uint32_t> draws;
    std::int32_t value;
  } rows[] = {
      {{0}, 1},
      {{9999}, 10000},
      {{10000}, 1},
      {{4294959999u}, 10000},          // the last accepted pattern
      {{4294960000u, 7}, 8},           // the top of the range is drawn again
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 2}, 3},
  };
  for (const auto& row : rows) {
    std::size_t next = 0;
    const std::int32_t value = DrawThrottleValue([&](std::uint32_t& v) {
      if (next == row.draws.size()) return false;
      v = row.draws[next++];
      return true;
    });
    EXPECT_EQ(value, row.value) << row.draws[0];
    EXPECT_EQ(next, row.draws.size());
  }
  EXPECT_EQ(DrawThrottleValue([](std::uint32_t&) { return false; }), 0);
  // A source stuck on refused patterns gives up.
  EXPECT_EQ(DrawThrottleValue([](std::uint32_t& v) { return v = 0xFFFFFFFFu, true; }), 0);
}

// The worker's gates with settings read from the real file; the threshold as the fetch would
// have stored it; the threads it starts record that they ran.
class RealSettingsWorker : public testing::FakeWorkerEnvironment {
 public:
  bool DisableAnalytics() override { return ReadDisableAnalytics(); }
  bool AnalyticsUserChoice() override { return ReadAnalyticsUserChoice(); }
  std::int32_t AnalyticsThrottleValue() override { return ReadAnalyticsThrottleValue(); }
};

TEST_F(RealSettingsFile, WorkerGatesReadFromTheFile) {
  using Names = std::vector<std::string>;
  const Names kGetter{"ThresholdValueGetterThread"};
  const Names kAll{"ThresholdValueGetterThread", "DataReceiverThread", "DataSenderThread"};
  const struct {
    const char* file;  // nullptr: no file
    std::int32_t threshold;
    WorkerOutcome outcome;
    Names started;
  } rows[] = {
      {nullptr, 500, WorkerOutcome::kNoConsent, {}},
      {"DisableAnalytics=1\nAnalyticsUserChoice=1\nAnalyticsThrottleValue=1\n", 500,
       WorkerOutcome::kDisabled, {}},
      {"AnalyticsUserChoice=TRUE\nAnalyticsThrottleValue=500\n", 500, WorkerOutcome::kStopped, kAll},
      {"AnalyticsUserChoice=Y\nAnalyticsThrottleValue=500\n", 500, WorkerOutcome::kStopped, kAll},
      {"AnalyticsUserChoice=yes\nAnalyticsThrottleValue=500\n", 499, WorkerOutcome::kNotSampled,
       kGetter},
      {"AnalyticsUserChoice=on\nAnalyticsThrottleValue=500\n", 500, WorkerOutcome::kNoConsent, {}},
      {"AnalyticsUserChoice=1\n", 500, WorkerOutcome::kNoThrottle, kGetter},
      {"AnalyticsUserChoice=1\nAnalyticsThrottleValue=0\n", 500, WorkerOutcome::kNoThrottle,
       kGetter},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file == nullptr ? "no file" : row.file);
    DeleteFileW(path_.c_str());
    if (row.file != nullptr) Write(row.file);
    RealSettingsWorker environment;
    environment.fetched = row.threshold;
    environment.threshold = row.threshold;
    UniqueHandle stop(CreateEventW(nullptr, TRUE, row.outcome == WorkerOutcome::kStopped,
                                   nullptr));
    FeedbackWorker worker(environment, stop.get());
    EXPECT_EQ(worker.Run(), row.outcome);
    EXPECT_EQ(environment.started_names(), row.started);
  }
}

}  // namespace
}  // namespace brivo::feedback
