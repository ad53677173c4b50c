// The analytics poster over the HTTPS client and the fake WinHTTP calls.
#include "feedback/win/analytics_poster.h"

#include <gtest/gtest.h>

#include "shared/winhttp/testing/fake_winhttp_api.h"

namespace brivo::feedback {
namespace {

using winhttp::FakeWinHttpApi;
using winhttp::Step;

TEST(HttpsAnalyticsPoster, PostsTheDocumentToTheEndpointAndGivesTheStatus) {
  FakeWinHttpApi api;
  api.responses = {{202, {}}, {503, {}}, {302, {}}};
  AnalyticsPosterFactory posters = HttpsAnalyticsPosters("stand-in.example", "/b/ss//6", api);
  std::unique_ptr<AnalyticsPoster> poster = posters();
  ASSERT_TRUE(poster);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(poster->Post("<a/>"), 202);
  EXPECT_EQ(poster->Post("<b/>"), 503);
  EXPECT_EQ(poster->Post("<c/>"), 302);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(api.requests.size(), 3u);
  EXPECT_EQ(api.requests[0].verb, L"POST");
  EXPECT_EQ(api.requests[0].host, L"stand-in.example");
  EXPECT_EQ(api.requests[0].path, L"/b/ss//6");
  EXPECT_EQ(api.requests[1].body, "<b/>");
  EXPECT_EQ(api.OpenHandles(), 0);
}

// No answer at all is status 0, which the send rule retries, also after an answered request.
TEST(HttpsAnalyticsPoster, NoAnswerIsStatusZero) {
  for (Step step : {Step::kConnect, Step::kSendRequest, Step::kReceiveResponse}) {
    FakeWinHttpApi api;
    api.responses = {{404, {}}};
    api.FailStep(step, 12029, 2);  // the second exchange fails at this step
    HttpsAnalyticsPoster poster("stand-in.example", "/b/ss//6", api);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(poster.Post("<a/>"), 404);
    EXPECT_EQ(poster.Post("<a/>"), 0) << winhttp::StepName(step);
    ::testing::internal::GetCapturedStdout();
  }
}

// The endpoint's answer is never used: up to 64 KiB of it is taken, a longer one makes the
// post count as unanswered (status 0, which the send rule retries).
TEST(HttpsAnalyticsPoster, AnAnswerPast64KiBIsStatusZero) {
  FakeWinHttpApi api;
  api.responses = {{200, {std::string(65536, 'k')}},
                   {200, {std::string(65536, 'k'), "k"}},
                   {202, {std::string(1 << 20, 'k')}}};  // only a 200 has its body read
  HttpsAnalyticsPoster poster("stand-in.example", "/b/ss//6", api);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(poster.Post("<a/>"), 200);
  EXPECT_EQ(poster.Post("<a/>"), 0);
  EXPECT_EQ(poster.Post("<a/>"), 202);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(api.OpenHandles(), 0);
}

TEST(HttpsAnalyticsPoster, AHostThatCannotBeConvertedFailsTheFactoryByThrowing) {
  FakeWinHttpApi api;
  AnalyticsPosterFactory posters = HttpsAnalyticsPosters(std::string("bad\xff", 4), "/b/ss//6", api);
  EXPECT_THROW(posters(), std::runtime_error);
}

}  // namespace
}  // namespace brivo::feedback
