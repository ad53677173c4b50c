/*
 * Tests FeedbackHttpsClient against a scripted WinHTTP API that records each request, counts how
 * often each step ran and tracks which handles are still open. Each test scripts a response or a
 * failing step, runs one Request through Exchange, then checks the returned body, Status(), the
 * exact text printed to standard output, which steps ran, and that every handle was closed.
 * Together they fix the order of the exchange's steps, the rule that only a 200 body is read, the
 * cut at the first zero byte, the body bound, and the constructor's conversion errors.
 */
#include "feedback/win/feedback_https_client.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shared/winhttp/testing/fake_winhttp_api.h"

namespace brivo::feedback {
namespace {

using winhttp::FakeResponse;
using winhttp::FakeWinHttpApi;
using winhttp::Step;

// One request through a client over the fake, with what it printed.
struct Outcome {
  std::string response;
  int status = 0;
  // Compared whole in the tests, so a message printed twice or an unexpected message also fails.
  std::string printed;
};

// Room for every body of the tests below that are not about the bound.
constexpr std::size_t kRoomy = 1 << 20;

// Each call builds a fresh client. Capture starts after construction, so printed holds only what
// Request writes. Status is read after Request because Request sets it.
Outcome Exchange(FakeWinHttpApi& api, const char* method, const char* body = "",
                 std::size_t max_body_bytes = kRoomy) {
  FeedbackHttpsClient client("stand-in.example", "/some/path", api);
  ::testing::internal::CaptureStdout();
  Outcome out;
  out.response = client.Request(method, body, max_body_bytes);
  out.printed = ::testing::internal::GetCapturedStdout();
  out.status = client.Status();
  return out;
}

TEST(FeedbackHttpsClient, GetAsksOnceOverTlsOnPort443WithTheServiceAgent) {
  FakeWinHttpApi api;
  api.default_response = {200, {"ThresholdValue=25"}};
  // The body passed here must not reach the wire: r.body is checked to be empty below.
  const Outcome out = Exchange(api, "GET", "ignored for GET");
  EXPECT_EQ(out.response, "ThresholdValue=25");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.printed, "");
  ASSERT_EQ(api.requests.size(), 1u);
  const winhttp::FakeRequest& r = api.requests[0];
  EXPECT_EQ(r.user_agent, L"Brivo Player Feedback Service");
  EXPECT_EQ(r.host, L"stand-in.example");
  EXPECT_EQ(r.port, 443);
  EXPECT_EQ(r.verb, L"GET");
  EXPECT_EQ(r.path, L"/some/path");
  // TLS and nothing else: no flag that would change how the server is checked.
  EXPECT_EQ(r.flags, static_cast<DWORD>(WINHTTP_FLAG_SECURE));
  EXPECT_TRUE(r.sent);
  // A GET adds no header; only a POST carries the content type.
  EXPECT_FALSE(r.has_headers);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(api.OpenHandles(), 0);
  EXPECT_EQ(api.bad_closes, 0);
}

// An empty 200 body returns an empty string, just as a failure does, so a caller can tell them
// apart only through Status().
TEST(FeedbackHttpsClient, PostSendsTheBodyAsXml) {
  FakeWinHttpApi api;
  api.default_response = {200, {}};
  const Outcome out = Exchange(api, "POST", "<r a=\"1\"/>");
  EXPECT_EQ(out.response, "");
  EXPECT_EQ(out.status, 200);
  ASSERT_EQ(api.requests.size(), 1u);
  EXPECT_EQ(api.requests[0].verb, L"POST");
  EXPECT_TRUE(api.requests[0].has_headers);
  EXPECT_EQ(api.requests[0].headers, L"Content-Type: text/xml; charset=utf-8");
  EXPECT_EQ(api.requests[0].body, "<r a=\"1\"/>");
  EXPECT_EQ(api.OpenHandles(), 0);
}

TEST(FeedbackHttpsClient, ReadsTheBodyOnlyForStatus200) {
  struct Case {
    DWORD status;
    const char* expected;
  };
  // Every status other than 200, including 201 and 204, returns nothing but keeps its status. None
  // of them prints anything, because a non-200 answer is not a network failure.
  const Case cases[] = {{200, "body"}, {201, ""}, {204, ""}, {302, ""}, {404, ""}, {500, ""}};
  for (const Case& c : cases) {
    FakeWinHttpApi api;
    api.default_response = {c.status, {"body"}};
    const Outcome out = Exchange(api, "GET");
    EXPECT_EQ(out.status, static_cast<int>(c.status));
    EXPECT_EQ(out.response, c.expected) << c.status;
    // For 200, the single chunk "body" takes exactly one read. For any other status, ReadData is
    // never called.
    EXPECT_EQ(api.Count(Step::kReadData), c.status == 200 ? 1 : 0) << c.status;
    EXPECT_EQ(out.printed, "");
    EXPECT_EQ(api.OpenHandles(), 0);
  }
}

TEST(FeedbackHttpsClient, JoinsABodyThatArrivesInPiecesAndEndsItAtAZeroByte) {
  struct Case {
    std::vector<std::string> chunks;
    DWORD max_read;
    std::string expected;
  };
  using namespace std::string_literals;
  // The first case joins three pieces. In the second, max_read 3 splits the 17 bytes into at least
  // six reads. The zero cases give "ab" and "abc" ("ef" after the zero is dropped), and "" when
  // the zero comes first. The 200,000-byte case fits under kRoomy.
  const Case cases[] = {
      {{"Threshold", "Value=", "7"}, 0, "ThresholdValue=7"},
      {{"ThresholdValue=77"}, 3, "ThresholdValue=77"},           // short reads
      {{"ab\0cd"s}, 0, "ab"},
      {{"ab", "c\0d"s, "ef"}, 0, "abc"},                         // nothing after the zero
      {{"\0abc"s}, 0, ""},
      {{std::string(200'000, 'x')}, 0, std::string(200'000, 'x')},  // over one chunk buffer
  };
  for (const Case& c : cases) {
    FakeWinHttpApi api;
    api.default_response = {200, c.chunks};
    api.max_read = c.max_read;
    const Outcome out = Exchange(api, "GET");
    EXPECT_EQ(out.response, c.expected);
    EXPECT_EQ(out.printed, "");
    EXPECT_EQ(api.OpenHandles(), 0);
  }
}

// The method is matched exactly against "GET" and "POST". Lower-case "get", other verbs and the
// empty string send nothing and leave status 0.
TEST(FeedbackHttpsClient, AnotherMethodSendsNothing) {
  for (const char* method : {"PUT", "get", "DELETE", ""}) {
    FakeWinHttpApi api;
    const Outcome out = Exchange(api, method, "x");
    EXPECT_EQ(api.Count(Step::kSendRequest), 0) << method;
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.response, "");
    EXPECT_EQ(api.OpenHandles(), 0);
  }
}

// Request prints a message here instead of throwing the constructor's exception. Any handle opened
// before the conversion failed is still closed.
TEST(FeedbackHttpsClient, AMethodThatIsNotUtf8OpensNoRequest) {
  FakeWinHttpApi api;
  const Outcome out = Exchange(api, "G\xff");
  EXPECT_EQ(out.printed, "Feedback Service HTTPS Client Error. Cannot convert string to wide string");
  EXPECT_EQ(api.Count(Step::kOpenRequest), 0);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(api.OpenHandles(), 0);
}

// Each step of the exchange failing: what reaches the caller, the one message, the steps
// that did not run, and every handle closed.
TEST(FeedbackHttpsClient, EachFailingStepEndsTheExchangeCleanly) {
  struct Case {
    Step step;
    DWORD error;
    int status;
    std::string printed;
    Step not_called;
  };
  // Status stays 0 until the status query succeeds, so only the last two cases report 200. A
  // failed status query prints nothing; a failed availability query prints its own message without
  // a code. A failed first read also returns nothing.
  const Case cases[] = {
      {Step::kOpen, 8, 0, "Feedback Service HTTPS Client Error. Win Code: 8", Step::kConnect},
      {Step::kConnect, 12005, 0, "Feedback Service HTTPS Client Error. Win Code: 12005",
       Step::kOpenRequest},
      {Step::kOpenRequest, 12006, 0, "Feedback Service HTTPS Client Error. Win Code: 12006",
       Step::kSendRequest},
      {Step::kSendRequest, 12029, 0, "Feedback Service HTTPS Client Error. Win Code: 12029",
       Step::kReceiveResponse},
      {Step::kReceiveResponse, 12152, 0, "Feedback Service HTTPS Client Error. Win Code: 12152",
       Step::kQueryStatusCode},
      {Step::kQueryStatusCode, 12150, 0, "", Step::kQueryDataAvailable},
      {Step::kQueryDataAvailable, 12002, 200, "Feedback Service HTTPS Client Error.WinHttpQuery failed.",
       Step::kReadData},
      {Step::kReadData, 12030, 200, "Feedback Service HTTPS Client Error. Win Code: 12030",
       Step::kCloseHandle},
  };
  for (const Case& c : cases) {
    FakeWinHttpApi api;
    api.default_response = {200, {"ThresholdValue=1"}};
    // Every step before the failing one succeeds, and the scripted 200 body would otherwise be
    // read.
    api.FailStep(c.step, c.error);
    const Outcome out = Exchange(api, "POST", "<x/>");
    SCOPED_TRACE(winhttp::StepName(c.step));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.response, "");
    EXPECT_EQ(out.printed, c.printed);
    // kCloseHandle marks the read case, where no later step is left to check. Closing must still
    // happen, as OpenHandles confirms.
    if (c.not_called != Step::kCloseHandle) {
      EXPECT_EQ(api.Count(c.not_called), 0);
    }
    EXPECT_EQ(api.OpenHandles(), 0);
    EXPECT_EQ(api.bad_closes, 0);
  }
}

TEST(FeedbackHttpsClient, AFailedReadKeepsWhatCameBefore) {
  FakeWinHttpApi api;
  api.default_response = {200, {"Thresh", "oldValue=4"}};
  // The third argument makes the second read fail, so "Thresh" has already arrived. Unlike a body
  // past the bound, a failed read returns the part already read, along with the printed code.
  api.FailStep(Step::kReadData, 12030, 2);
  const Outcome out = Exchange(api, "GET");
  EXPECT_EQ(out.response, "Thresh");
  EXPECT_EQ(out.printed, "Feedback Service HTTPS Client Error. Win Code: 12030");
  EXPECT_EQ(api.OpenHandles(), 0);
}

// One client makes two requests. The second one's send fails, so it returns "" and status 0 rather
// than the earlier "first" and 200. Both the response and the status are reset by each Request.
TEST(FeedbackHttpsClient, EachRequestStartsAfresh) {
  FakeWinHttpApi api;
  api.responses.push_back({200, {"first"}});
  api.FailStep(Step::kSendRequest, 12029, 2);
  FeedbackHttpsClient client("h", "/p", api);
  EXPECT_EQ(client.Request("GET", {}, kRoomy), "first");
  EXPECT_EQ(client.Status(), 200);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(client.Request("GET", {}, kRoomy), "");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(client.Status(), 0);
  EXPECT_EQ(api.Count(Step::kOpen), 2);  // no session is kept between requests
  EXPECT_EQ(api.OpenHandles(), 0);
}

// A server (or whoever answers in its place) cannot make the service take an endless body: past
// the caller's bound the request fails as if no answer had come, and no more than one byte past
// the bound is read.
TEST(FeedbackHttpsClient, ABodyPastTheBoundFailsTheRequestAsWithoutAnswer) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::size_t bound;
    std::vector<std::string> chunks;
    DWORD max_read;
    int status;
    std::string response;
    int most_reads;
  };
  // "ThresholdValue=3" is 16 bytes, plus 4080 spaces makes exactly 4096.
  const std::string at_bound = "ThresholdValue=3" + std::string(4096 - 16, ' ');
  // In short reads of 7, the 4097th byte arrives by read 586 (4097/7 is 585), so at most 587 reads
  // happen. A single read of 10,017 bytes passes the bound before its zero at byte 16 counts. With
  // 64 chunks of 64 KiB (4 MiB) offered, at most two reads happen.
  const Case cases[] = {
      {"at the bound", 4096, {at_bound}, 0, 200, at_bound, 1},
      {"one byte over", 4096, {at_bound + "x"}, 0, 0, "", 1},
      {"one byte over in short reads", 4096, {at_bound.substr(0, 100), at_bound.substr(100), "x"},
       7, 0, "", 4097 / 7 + 2},
      // The bound is on what is read: a zero byte inside a read past the bound does not help.
      {"zero byte in a read past the bound", 4096,
       {"ThresholdValue=3\0"s + std::string(10'000, 'x')}, 0, 0, "", 1},
      // Up to the first zero byte only: the rest is never read.
      {"zero byte within the bound", 4096, {"ThresholdValue=3\0"s, std::string(10'000, 'x')}, 0,
       200, "ThresholdValue=3", 1},
      {"64 KiB answer", 65536, {std::string(65536, 'a')}, 0, 200, std::string(65536, 'a'), 1},
      {"64 KiB + 1 answer", 65536, {std::string(65537, 'a')}, 0, 0, "", 2},
      // An answer that would not end: 64 chunks of 64 KiB offered; reading stops at the bound.
      {"endless answer", 65536, std::vector<std::string>(64, std::string(65536, 'b')), 0, 0, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinHttpApi api;
    api.default_response = {200, c.chunks};
    api.max_read = c.max_read;
    const Outcome out = Exchange(api, "GET", "", c.bound);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.response, c.response);
    // Every failure past the bound prints this one message, even though the server answered 200.
    EXPECT_EQ(out.printed,
              c.status == 0 ? "Feedback Service HTTPS Client Error. Response too large" : "");
    EXPECT_LE(api.Count(Step::kReadData), c.most_reads);
    EXPECT_EQ(api.OpenHandles(), 0);
  }
}

TEST(FeedbackHttpsClient, RefusesAHostOrPathItCannotConvert) {
  FakeWinHttpApi api;
  // The length argument of 3 keeps the zero inside the string. "ho\xc3" ends in the middle of a
  // multi-byte sequence.
  for (const std::string& bad : {std::string("ho\xc3"), std::string("a\0b", 3)}) {
    try {
      FeedbackHttpsClient client(bad, "/p", api);
      ADD_FAILURE() << "no error for a bad host";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "Unable to convert string to wide string in feedback service Https Client");
    }
    EXPECT_THROW(FeedbackHttpsClient("h", bad, api), std::runtime_error);
  }
  // Valid two- and three-byte UTF-8 sequences are accepted.
  EXPECT_NO_THROW(FeedbackHttpsClient("h\xc3\xa9te", "/\xe2\x82\xac", api));
  // The constructor only converts host and path; it makes no WinHTTP call, even when it succeeds.
  EXPECT_EQ(api.calls.size(), 0u);
}

}  // namespace
}  // namespace brivo::feedback
