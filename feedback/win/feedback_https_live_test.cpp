// The HTTPS client and the threshold fetch through real WinHTTP and TLS against the loopback
// stand-in server (tools/testservers), whose test CA the scripts trust in this prefix only.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "feedback/core/deployment.h"
#include "feedback/win/feedback_https_client.h"
#include "feedback/win/threshold_fetch.h"
#include "shared/timing/testing/fake_sleeper.h"
#include "shared/winhttp/testing/standin_support.h"

namespace brivo::feedback {
namespace {

using namespace std::string_literals;
using brivo::testing::StandInServer;

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = StandInServer::Find();
    if (!server_) {
      std::fprintf(stderr, "\n*** SKIPPED: %s ***\n", StandInServer::MissingReason());
      GTEST_SKIP() << StandInServer::MissingReason();
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = std::string(info->test_suite_name()) + "." + info->name();
  }

  // Answers a failed test did not use must not reach a later one.
  void TearDown() override {
    if (server_) server_->RemoveScripts(prefix_);
  }

  // A path of this run and test only, so tests running at once (or a rerun against the same
  // server) never see each other's answers or records.
  std::string PathFor(const std::string& name) const {
    static const std::string run =
        std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount());
    return "/live/" + run + "/" + prefix_ + "/" + name;
  }

  void Script(const std::string& method, const std::string& path, const std::string& status,
              const std::string& body = "", const std::string& headers = "") {
    server_->Script(prefix_, method, path, status, body, headers);
  }
  std::vector<std::string> RecordsFor(const std::string& method, const std::string& path) const {
    return server_->Records(method, path);
  }
  int EmptyConnections(const std::string& address) const {
    return server_->EmptyConnections(address);
  }

  std::optional<StandInServer> server_;
  std::string prefix_;
};

struct Result {
  std::string response;
  int status = 0;
  std::string printed;
};

Result Ask(const std::string& host, const std::string& path, const std::string& method,
           const std::string& body = "", std::size_t max_body_bytes = kMaxAnalyticsAnswerBytes) {
  FeedbackHttpsClient client(host, path);
  ::testing::internal::CaptureStdout();
  Result r;
  r.response = client.Request(method, body, max_body_bytes);
  r.printed = ::testing::internal::GetCapturedStdout();
  r.status = client.Status();
  return r;
}

TEST_F(StandIn, GetReadsTheBodyOfA200) {
  Script("GET", PathFor("t"), "200", "ThresholdValue=25\r\n");
  const Result r = Ask("localhost", PathFor("t"), "GET");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response, "ThresholdValue=25\r\n");
  EXPECT_EQ(r.printed, "");
  const auto records = RecordsFor("GET", PathFor("t"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\nUser-Agent: Brivo Player Feedback Service\n"), std::string::npos)
      << records[0];
}

// The update server's part: documents served from the stand-in's folder.
TEST_F(StandIn, ServesDocumentsFromItsFolder) {
  server_->PutFile(PathFor("version.xml"), "<version/>");
  Result r = Ask("localhost", PathFor("version.xml"), "GET");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response, "<version/>");
  server_->RemoveFile(PathFor("version.xml"));
  r = Ask("localhost", PathFor("version.xml"), "GET");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(RecordsFor("GET", PathFor("version.xml")).size(), 2u);
}

TEST_F(StandIn, PostDeliversTheDocumentAsXml) {
  const std::string document = "<?xml version=\"1.0\"?><r v=\"\xc3\xa9\"/>";
  Script("POST", PathFor("post"), "200");
  const Result r = Ask("localhost", PathFor("post"), "POST", document);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response, "");
  const auto records = RecordsFor("POST", PathFor("post"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\nContent-Type: text/xml; charset=utf-8\n"), std::string::npos)
      << records[0];
  EXPECT_NE(records[0].find("\nContent-Length: " + std::to_string(document.size()) + "\n"),
            std::string::npos);
  EXPECT_EQ(records[0].substr(records[0].size() - document.size()), document);
}

TEST_F(StandIn, OnlyA200HasItsBodyRead) {
  struct Case {
    const char* status;
    int expected;
    const char* body;
  };
  const Case cases[] = {
      {"200", 200, ""}, {"204", 204, ""}, {"404", 404, "missing"}, {"500", 500, "broken"}};
  for (const Case& c : cases) {
    const std::string path = PathFor(c.status);
    Script("GET", path, c.status, c.body);
    const Result r = Ask("localhost", path, "GET");
    EXPECT_EQ(r.status, c.expected) << c.status;
    EXPECT_EQ(r.response, "") << c.status;
    EXPECT_EQ(r.printed, "") << c.status;
  }
}

// A 302 is WinHTTP's to follow (the client sets no option against it): the client sees the
// target's answer. A 302 kept with its status is pinned through the fake adapter; under Wine a
// 302 that cannot be followed fails inside WinHTTP (12150 without a Location, 12156 to plain
// HTTP), which the client reports like any network failure.
TEST_F(StandIn, ARedirectIsFollowedByTheSystem) {
  Script("GET", PathFor("from"), "302", "moved", "Location: https://localhost" + PathFor("to") + "\n");
  Script("GET", PathFor("to"), "200", "ThresholdValue=6");
  Result r = Ask("localhost", PathFor("from"), "GET");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response, "ThresholdValue=6");

  Script("GET", PathFor("nowhere"), "302", "moved");
  r = Ask("localhost", PathFor("nowhere"), "GET");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.response, "");
  EXPECT_EQ(r.printed, "Feedback Service HTTPS Client Error. Win Code: 12150");
}

TEST_F(StandIn, AResponseEndsAtItsFirstZeroByte) {
  Script("GET", PathFor("zero"), "200", "ThresholdValue=5\0ThresholdValue=9"s);
  const Result r = Ask("localhost", PathFor("zero"), "GET");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response, "ThresholdValue=5");
}

// Real WinHTTP hands a body over in pieces of its own choosing: the bound still holds to the
// byte, and a body past it fails the request as if no answer had come.
TEST_F(StandIn, ABodyPastTheBoundIsNoAnswer) {
  const std::string fits = "ThresholdValue=8" + std::string(4096 - 16, '.');
  Script("GET", PathFor("fits"), "200", fits);
  Script("GET", PathFor("over"), "200", fits + ".");
  Script("POST", PathFor("big"), "200", std::string(200'000, 'a'));
  Result r = Ask("localhost", PathFor("fits"), "GET", "", kMaxThresholdBodyBytes);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response, fits);
  r = Ask("localhost", PathFor("over"), "GET", "", kMaxThresholdBodyBytes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.response, "");
  EXPECT_EQ(r.printed, "Feedback Service HTTPS Client Error. Response too large");
  r = Ask("localhost", PathFor("big"), "POST", "<report/>", kMaxAnalyticsAnswerBytes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.response, "");
}

TEST_F(StandIn, AnotherMethodSendsNothing) {
  const Result r = Ask("localhost", PathFor("put"), "PUT", "<x/>");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.response, "");
  // The server records a request before it answers: once this GET is answered, a PUT sent
  // before it would be on record.
  Script("GET", PathFor("after"), "200", "done");
  EXPECT_EQ(Ask("localhost", PathFor("after"), "GET").response, "done");
  EXPECT_TRUE(RecordsFor("PUT", PathFor("put")).empty());
}

TEST_F(StandIn, AServerThePrefixDoesNotTrustGetsNothing) {
  // 127.0.0.2 answers with a certificate for its address from a CA this prefix does not trust.
  const int failures_before = EmptyConnections("127.0.0.2");
  const Result r = Ask("127.0.0.2", PathFor("secret"), "POST", "<report/>");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.response, "");
  EXPECT_EQ(r.printed.rfind("Feedback Service HTTPS Client Error. Win Code: ", 0), 0u) << r.printed;
  EXPECT_TRUE(RecordsFor("POST", PathFor("secret")).empty());
  // It was the certificate that stopped it: the connection reached the server, which notes
  // the failed handshake on its own thread (bounded wait).
  for (int i = 0; i < 100 && EmptyConnections("127.0.0.2") <= failures_before; ++i) ::Sleep(50);
  EXPECT_GT(EmptyConnections("127.0.0.2"), failures_before);
}

// The threshold fetch through the real client: error statuses are retried on the schedule
// (waits on a fake sleeper), the first accepted answer ends it.
TEST_F(StandIn, ThresholdFetchFollowsTheRetrySchedule) {
  const std::uint32_t m5 = 300'000, h2 = 7'200'000;
  struct Case {
    std::vector<const char*> statuses;  // before the final 200 (or 204)
    const char* final_status;
    std::int32_t expected;
    std::vector<std::uint32_t> waits;
  };
  const Case cases[] = {
      {{"404", "404", "404"}, "200", 10, {m5, m5, m5}},
      {{"500", "500", "500", "500", "500"}, "200", 10, {m5, m5, m5, h2, m5}},
      {{}, "204", -1, {}},
  };
  for (const Case& c : cases) {
    // The threshold file's path is shared with other tests: the program holds the stand-in's
    // threshold lock (RESOURCE_LOCK in CMake), so no other test takes these answers.
    for (const char* status : c.statuses) Script("GET", kThresholdFilePath, status);
    Script("GET", kThresholdFilePath, c.final_status, "ThresholdValue=10");
    const auto before = RecordsFor("GET", kThresholdFilePath).size();
    testing::FakeSleeper sleeper;
    SharedThreshold threshold;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FetchThresholdFrom("localhost", sleeper, threshold), c.expected);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(threshold.Read(), c.expected);
    EXPECT_EQ(sleeper.waits, c.waits);
    EXPECT_EQ(RecordsFor("GET", kThresholdFilePath).size() - before, c.statuses.size() + 1);
  }
}

// The thread body as the worker starts it: this build's download server (the stand-in).
TEST_F(StandIn, ThresholdThreadStoresTheServersValue) {
  if (std::string(DownloadServerHost()) != "localhost") {
    std::fprintf(stderr, "\n*** SKIPPED: this build's download server is %s, not the stand-in "
                         "(configure with BRIVO_DOWNLOAD_SERVER_HOST=localhost) ***\n",
                 DownloadServerHost());
    GTEST_SKIP() << "the download server of this build is not localhost";
  }
  Script("GET", kThresholdFilePath, "200", "ThresholdValue=4321");
  EXPECT_EQ(ThresholdValueGetterThread(nullptr), 0u);
  EXPECT_EQ(ProcessThreshold().Read(), 4321);
}

// No stand-in needed: nothing listens on 127.0.0.3.
TEST(FeedbackHttpsNoListener, GivesStatusZeroAndOneWinCode) {
  const Result r = Ask("127.0.0.3", "/anything", "GET");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.response, "");
  EXPECT_EQ(r.printed, "Feedback Service HTTPS Client Error. Win Code: 12029");
}

}  // namespace
}  // namespace brivo::feedback
