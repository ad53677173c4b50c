/*
 * Checks the fetch through the real HTTPS client over FakeWinHttpApi and FakeSleeper. The recorded
 * requests, waits and handle counts show what would have gone over the network and how long the
 * fetch would have slept, without real connections or real time passing.
 */
#include "feedback/win/threshold_fetch.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/timing/testing/fake_sleeper.h"
#include "shared/winhttp/testing/fake_winhttp_api.h"

namespace brivo::feedback {
namespace {

using winhttp::FakeWinHttpApi;
using winhttp::Step;

TEST(ThresholdFetch, AsksForTheThresholdFileOnTheGivenHost) {
  FakeWinHttpApi api;
  api.default_response = {200, {"ThresholdValue=25\r\n"}};
  const ThresholdResponse r = DownloadThresholdFile("download.test", api);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ThresholdValue=25\r\n");
  ASSERT_EQ(api.requests.size(), 1u);
  EXPECT_EQ(api.requests[0].host, L"download.test");
  EXPECT_EQ(api.requests[0].verb, L"GET");
  EXPECT_EQ(api.requests[0].path, L"/pub/brivoplayer/bpfeedbackservicefiles/thresholdfile.txt");
}

// Through the real client: an unreachable server and error statuses are retried on the
// schedule, and the first accepted answer is stored.
TEST(ThresholdFetch, RetriesNetworkFailuresAndErrorStatusesThroughTheClient) {
  FakeWinHttpApi api;
  // One failed send, then five scripted responses: six attempts with five waits between them, the
  // sixth ending on the 200.
  api.FailStep(Step::kSendRequest, ERROR_WINHTTP_CANNOT_CONNECT, 1);
  api.responses = {{404, {"gone"}}, {404, {}}, {500, {}}, {404, {}}, {200, {"ThresholdValue=10"}}};
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FetchThresholdFrom("h", sleeper, threshold, api), 10);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(threshold.Read(), 10);
  const std::uint32_t m5 = 300'000, h2 = 7'200'000;
  // Each entry is the wait after one rejected attempt, in order: the connect failure, 404, 404,
  // 500, 404.
  EXPECT_EQ(sleeper.waits, (std::vector<std::uint32_t>{m5, m5, m5, h2, m5}));
  EXPECT_EQ(api.Count(Step::kOpen), 6);
  // Every attempt's handles are closed again, failed ones included.
  EXPECT_EQ(api.OpenHandles(), 0);
}

// The threshold file is one short line: a body past 4 KiB is no answer, retried on the schedule.
TEST(ThresholdFetch, ABodyPast4KiBIsRetriedAsNoAnswer) {
  FakeWinHttpApi api;
  // 17 characters plus 4079 newlines is exactly 4096 bytes, the largest body that still counts.
  // The first response below is one byte longer.
  const std::string fits = "ThresholdValue=12" + std::string(4096 - 17, '\n');
  api.responses = {{200, {"ThresholdValue=99" + std::string(4096 - 17, '\n') + "x"}},
                   {200, {fits}}};
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FetchThresholdFrom("h", sleeper, threshold, api), 12);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Feedback Service HTTPS Client Error. Response too large");
  // The oversized body costs one normal retry wait, then the 4096-byte body is accepted.
  EXPECT_EQ(sleeper.waits, (std::vector<std::uint32_t>{300'000}));
  EXPECT_EQ(api.requests.size(), 2u);
}

TEST(ThresholdFetch, AHostTheClientCannotTakeStoresMinusOne) {
  FakeWinHttpApi api;
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  threshold.Store(30);
  // The client cannot be made for this host, so the fetch stores -1 over the earlier 30 without
  // one WinHTTP call or wait.
  EXPECT_EQ(FetchThresholdFrom("bad\xff", sleeper, threshold, api), -1);
  EXPECT_EQ(threshold.Read(), -1);
  EXPECT_TRUE(api.calls.empty());
  EXPECT_TRUE(sleeper.waits.empty());
}

}  // namespace
}  // namespace brivo::feedback
