/*
 * Checks the send rule and the delivery pass against fakes: an EndpointLog answers each post with
 * its scripted statuses in turn, then with `then` for every later post, and keeps every body. A
 * FakeClock records the requested sleeps instead of waiting, and CountingIds hands out numbered
 * visitor ids. The table test traces SendRequestList's status, retry and threshold rules. The
 * DeliveryPass fixture writes real aggregate files into a scratch directory and reads back whether
 * each file was marked sent.
 */
#include "feedback/core/report_sender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/native_user_data_tree.h"
#include "feedback/testing/sender_fakes.h"
#include "feedback/testing/sender_test_support.h"

namespace brivo::feedback {
namespace {

using testing::CountingIds;
using testing::EndpointLog;
using testing::FakeClock;
using testing::PosterFor;

const UsageKey kLayersKey{"UA", "1.0", "direct", "Windows 10", "x64"};

// Counts whose series has `n` requests: API codes 1..n counted 1..n times, so that request i
// lists codes i..n.
UsageCounts Layers(int n) {
  UsageCounts counts;
  for (int i = 1; i <= n; ++i) counts.api[static_cast<std::size_t>(i)] = i;
  return counts;
}

// Builds the series from `counts` held in a local, so the series never outlives the counts it was
// made from.
SendResult SendLayers(int n, const AnalyticsPosterFactory& make_poster, VisitorIdSource& ids,
                      SenderClock& clock) {
  const UsageCounts counts = Layers(n);
  ReportSeries series(kLayersKey, counts);
  return SendRequestList(series, make_poster, ids, clock);
}

TEST(SendRule, Table) {
  struct Case {
    const char* name;
    int entries;
    std::deque<int> script;
    int then;
    bool success;
    int accepted;
    int posts;
    // Sleeps in order, one per retried status.
    std::vector<long long> waits;  // seconds
  } cases[] = {
      {"202 for all", 3, {}, 202, true, 3, 3, {}},
      {"503 then 200", 2, {503}, 200, true, 2, 3, {300}},
      {"503 four times", 2, {503, 503, 503, 503}, 200, false, 0, 4, {300, 600, 1200}},
      {"302 ends at once", 2, {302}, 200, false, 0, 1, {}},
      {"600 ends too", 3, {200, 600}, 200, false, 1, 2, {}},
      {"199 ends too", 1, {199}, 200, false, 0, 1, {}},
      {"two of four, then 404s", 4, {200, 200}, 404, true, 2, 5, {300, 600}},
      {"the delay starts over after an accepted entry",
       3,
       {500, 200, 599, 400, 200},
       200,
       true,
       3,
       6,
       {300, 300, 600}},
      {"no network", 3, {}, 0, false, 0, 4, {300, 600, 1200}},
      {"one of three is not enough", 3, {200}, 0, false, 1, 4, {300, 600}},
      {"empty series", 0, {}, 200, false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointLog endpoint{c.script, c.then, {}};
    FakeClock clock;
    CountingIds ids;
    const SendResult r = SendLayers(c.entries, PosterFor(endpoint), ids, clock);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.accepted, c.accepted);
    EXPECT_EQ(r.posts, c.posts);
    EXPECT_EQ(endpoint.bodies.size(), static_cast<std::size_t>(c.posts));
    EXPECT_EQ(clock.SleptSeconds(), c.waits);
  }
}

TEST(SendRule, EveryPostCarriesItsOwnVisitorIdAndTheRightEntry) {
  EndpointLog endpoint{{503}, 200, {}};
  FakeClock clock;
  CountingIds ids;
  SendLayers(2, PosterFor(endpoint), ids, clock);
  ASSERT_EQ(endpoint.bodies.size(), 3u);
  // The retry of entry 1 gets a new visitor id (2) but the same entry body, codes 1 and 2. Entry 2
  // then lists only code 2.
  const char* expected[][2] = {{"-000000000001<", "<brivoplayer.list>1|2<"},
                               {"-000000000002<", "<brivoplayer.list>1|2<"},
                               {"-000000000003<", "<brivoplayer.list>2<"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(endpoint.bodies[i].find(expected[i][0]), std::string::npos) << i;
    EXPECT_NE(endpoint.bodies[i].find(expected[i][1]), std::string::npos) << i;
  }
}

// The null poster returns early with success still false. A factory that throws and a Post that
// throws both land in the catch-all, which clears success.
TEST(SendRule, ClientThatCannotBeMadeOrThrowsFailsTheSend) {
  FakeClock clock;
  CountingIds ids;
  EXPECT_FALSE(SendLayers(
                   1, [] { return std::unique_ptr<AnalyticsPoster>(); }, ids, clock)
                   .success);
  EXPECT_FALSE(SendLayers(
                   1,
                   []() -> std::unique_ptr<AnalyticsPoster> { throw std::runtime_error("host"); },
                   ids, clock)
                   .success);
  struct Throwing : AnalyticsPoster {
    int Post(const std::string&) override { throw std::runtime_error("send"); }
  };
  EXPECT_FALSE(SendLayers(
                   1, [] { return std::make_unique<Throwing>(); }, ids, clock)
                   .success);
}

class DeliveryPass : public ::testing::Test {
 protected:
  void Write(const std::string& name, const UsageKey& key, const UsageCounts& counts) {
    testing::WriteFile(dir_.File(name), FormatAggregateFile(key, counts));
  }
  DeliverySummary Run(const std::vector<std::string>& names) {
    return RunDeliveryPass(files_, dir_.path(), names, PosterFor(endpoint_), ids_, clock_);
  }
  AggregateReadOutcome State(const std::string& name) {
    return ReadAggregateFile(files_, dir_.File(name)).outcome;
  }
  testing::ScratchDir dir_;
  NativeUserDataTree files_;
  EndpointLog endpoint_;
  FakeClock clock_;
  CountingIds ids_;
};

// Two distinct counts, 3 and 5, give a series of two requests, so each sent file accounts for two
// posts.
UsageCounts TwoRequests() {
  UsageCounts c;
  c.api[17] = 3;
  c.qs[3] = 5;
  return c;
}

// File 2 cannot be read and file 3 opens with a status line, so both count as skipped and neither
// is posted. Files 1 and 4 give 2 × 2 = 4 bodies, and the unreadable file is left as it was.
TEST_F(DeliveryPass, SendsAndMarksEveryUnsentFile) {
  Write("FeedbackData2018-12-05-1.txt", {"a", "", "", "", ""}, TwoRequests());
  testing::WriteFile(dir_.File("FeedbackData2018-12-05-2.txt"), "not an aggregate file");
  testing::WriteFile(
      dir_.File("FeedbackData2018-12-05-3.txt"),
      "#status=true\r\n" + FormatAggregateFile({"c", "", "", "", ""}, TwoRequests()));
  Write("FeedbackData2018-12-05-4.txt", {"b", "", "", "", ""}, TwoRequests());
  const DeliverySummary s = Run({"FeedbackData2018-12-05-1.txt", "FeedbackData2018-12-05-2.txt",
                                 "FeedbackData2018-12-05-3.txt", "FeedbackData2018-12-05-4.txt"});
  EXPECT_EQ(s.sent, 2);
  EXPECT_EQ(s.skipped, 2);
  EXPECT_FALSE(s.ended_early);
  EXPECT_EQ(endpoint_.bodies.size(), 4u);
  EXPECT_EQ(State("FeedbackData2018-12-05-1.txt"), AggregateReadOutcome::kAlreadySent);
  EXPECT_EQ(State("FeedbackData2018-12-05-4.txt"), AggregateReadOutcome::kAlreadySent);
  EXPECT_EQ(testing::ReadFile(dir_.File("FeedbackData2018-12-05-2.txt")), "not an aggregate file");
}

TEST_F(DeliveryPass, FailedSendEndsThePass) {
  Write("FeedbackData2018-12-05-1.txt", {"a", "", "", "", ""}, TwoRequests());
  Write("FeedbackData2018-12-05-2.txt", {"b", "", "", "", ""}, TwoRequests());
  // Every post fails with a retried status, so the first entry reaches the attempt limit on its
  // fourth post. The pass returns before file 2 is read and before anything is marked.
  endpoint_.then = 503;
  const DeliverySummary s = Run({"FeedbackData2018-12-05-1.txt", "FeedbackData2018-12-05-2.txt"});
  EXPECT_TRUE(s.ended_early);
  EXPECT_EQ(s.sent, 0);
  EXPECT_EQ(endpoint_.bodies.size(), 4u);  // the first entry of the first file, four times
  EXPECT_EQ(State("FeedbackData2018-12-05-1.txt"), AggregateReadOutcome::kRead);
  EXPECT_EQ(State("FeedbackData2018-12-05-2.txt"), AggregateReadOutcome::kRead);
}

// Two of the four requests are accepted (0.5). The 404s after them cost waits of 300 and 600 s
// before the attempt counter passes the limit.
TEST_F(DeliveryPass, HalfAcceptedCountsAsSent) {
  UsageCounts four;  // four layers: counts 1, 2, 3, 4
  four.api[1] = 1;
  four.api[2] = 2;
  four.api[3] = 3;
  four.api[4] = 4;
  Write("FeedbackData2018-12-05-1.txt", {"a", "", "", "", ""}, four);
  endpoint_.script = {200, 200};
  endpoint_.then = 404;
  const DeliverySummary s = Run({"FeedbackData2018-12-05-1.txt"});
  EXPECT_EQ(s.sent, 1);
  EXPECT_EQ(State("FeedbackData2018-12-05-1.txt"), AggregateReadOutcome::kAlreadySent);
  EXPECT_EQ(clock_.SleptSeconds(), (std::vector<long long>{300, 600}));
}

// A report with a user agent and nothing else makes a file with no request: it is marked, and
// the files after it are sent in the same pass.
TEST_F(DeliveryPass, FileWithoutRequestsIsMarkedAndThePassGoesOn) {
  // Empty counts make a series of size 0, so the file is marked sent without a post and without a
  // call to SendRequestList.
  Write("FeedbackData2018-12-05-1.txt", {"a", "", "", "", ""}, UsageCounts{});
  Write("FeedbackData2018-12-05-2.txt", {"b", "", "", "", ""}, TwoRequests());
  const DeliverySummary s = Run({"FeedbackData2018-12-05-1.txt", "FeedbackData2018-12-05-2.txt"});
  EXPECT_FALSE(s.ended_early);
  EXPECT_EQ(s.empty, 1);
  EXPECT_EQ(s.sent, 1);
  EXPECT_EQ(endpoint_.bodies.size(), 2u);
  EXPECT_EQ(State("FeedbackData2018-12-05-1.txt"), AggregateReadOutcome::kAlreadySent);
  EXPECT_EQ(State("FeedbackData2018-12-05-2.txt"), AggregateReadOutcome::kAlreadySent);
  // The next cycle posts nothing more.
  Run({"FeedbackData2018-12-05-1.txt", "FeedbackData2018-12-05-2.txt"});
  EXPECT_EQ(endpoint_.bodies.size(), 2u);
}

// A file built to hold many distinct counts is sent as at most kMaxRequestsPerFile requests.
TEST_F(DeliveryPass, ASeriesIsBoundPerFile) {
  UsageCounts counts;
  // Counts 1..3000 are all distinct, so the unbounded series would hold 3000 requests. Only the
  // first kMaxRequestsPerFile are sent, and the pass prints how many were dropped.
  for (int i = 0; i < 3000; ++i) counts.logs["m" + std::to_string(i)] = i + 1;
  Write("FeedbackData2018-12-05-1.txt", {"a", "", "", "", ""}, counts);
  const DeliverySummary s = Run({"FeedbackData2018-12-05-1.txt"});
  EXPECT_EQ(s.sent, 1);
  EXPECT_EQ(endpoint_.bodies.size(), kMaxRequestsPerFile);
}

}  // namespace
}  // namespace brivo::feedback
