// The manifest and package requests over the WinHTTP adapter's fake: what each call is given,
// the codes of a failing step, and every handle closed on every path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/winhttp/testing/fake_winhttp_api.h"
#include "update/core/testing/fakes.h"
#include "update/win/update_adapters_win.h"

namespace brivo::update::win {
namespace {

using brivo::winhttp::FakeWinHttpApi;
using brivo::winhttp::Step;
using update::testing::RecordingLog;

// The fake records what each call was given, so the test can check user agent, host, port, verb,
// path, secure flag, absence of headers and an empty body. The response chunks are joined into the
// text.
TEST(WinHttpsRequest, AManifestRequestIsASecureGetOnPort443AndClosesEverything) {
  FakeWinHttpApi api;
  api.default_response.chunks = {"<version>", "</version>"};
  WinHttpsRequestFactory factory(api);
  RecordingLog rec;
  HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
  std::string text;
  ASSERT_TRUE(fetcher.FetchDocument("/pub/x/version.xml", text));
  EXPECT_EQ(text, "<version></version>");
  ASSERT_EQ(api.requests.size(), 1u);
  const auto& r = api.requests[0];
  EXPECT_EQ(r.user_agent, L"Get Brivo Player version xml/1.0");
  EXPECT_EQ(r.host, L"updates.test");
  EXPECT_EQ(r.port, 443);
  EXPECT_EQ(r.verb, L"GET");
  EXPECT_EQ(r.path, L"/pub/x/version.xml");
  EXPECT_EQ(r.flags, static_cast<DWORD>(WINHTTP_FLAG_SECURE));
  EXPECT_FALSE(r.has_headers);
  EXPECT_TRUE(r.body.empty());
  // Every handle opened for the request is closed, and the fake records no bad close.
  EXPECT_EQ(api.OpenHandles(), 0);
  EXPECT_EQ(api.bad_closes, 0);
  EXPECT_EQ(api.Count(Step::kQueryStatusCode), 0);  // the status is never looked at
}

// Makes each step fail in turn with system error 12345 and checks that the listed warnings appear
// among the log entries. Other entries may be logged too, since only containment is checked.
TEST(WinHttpsRequest, EachFailingStepGivesItsCodesWithTheSystemError) {
  struct Case {
    Step step;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {Step::kOpen, {"[warning] 1400 12345", "[warning] 1401 12345"}},
      {Step::kConnect, {"[warning] 1401 12345"}},
      {Step::kSendRequest, {"[warning] 1403 12345", "[warning] 1407 12345"}},
      {Step::kReceiveResponse, {"[warning] 1407 12345", "[warning] 1408"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(brivo::winhttp::StepName(c.step));
    FakeWinHttpApi api;
    // The named step fails, and 12345 is the error it reports.
    api.FailStep(c.step, 12345);
    WinHttpsRequestFactory factory(api);
    RecordingLog rec;
    rec.log.SetVerbose(true);
    HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
    std::string text;
    EXPECT_FALSE(fetcher.FetchDocument("/p", text));
    const auto e = rec.Entries();
    for (const auto& expected : c.tail) EXPECT_THAT(e, ::testing::Contains(expected));
    EXPECT_EQ(api.OpenHandles(), 0);
    EXPECT_EQ(api.bad_closes, 0);
  }
}

// Package downloads give their own user agent, and releasing the request closes every handle it
// opened.
TEST(WinHttpsRequest, APackageDownloadUsesItsOwnUserAgent) {
  FakeWinHttpApi api;
  WinHttpsRequestFactory factory(api);
  auto request = factory.NewRequest();
  ASSERT_TRUE(request->Open("Download Brivo Player Installer/1.0"));
  ASSERT_TRUE(request->Connect("h"));
  ASSERT_TRUE(request->OpenRequest("/pkg"));
  // Destroying the request is what closes its handles, and the check after it depends on that.
  request.reset();
  EXPECT_EQ(api.requests.at(0).user_agent, L"Download Brivo Player Installer/1.0");
  EXPECT_EQ(api.OpenHandles(), 0);
}

}  // namespace
}  // namespace brivo::update::win
