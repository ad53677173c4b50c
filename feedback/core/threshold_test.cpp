#include "feedback/core/threshold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/timing/testing/fake_sleeper.h"

namespace brivo::feedback {
namespace {

struct ParseCase {
  const char* body;
  std::int32_t expected;
};

TEST(ParseThreshold, ReadsTheNumberAfterTheKey) {
  const ParseCase cases[] = {
      {"ThresholdValue=25", 25},
      {"ThresholdValue= 25", 25},          // white space after "=" is skipped
      {"ThresholdValue=\t\r\n 7", 7},
      {"ThresholdValue=25abc", 25},        // reading stops at the first non-digit
      {"ThresholdValue=25\r\nMore=1", 25},
      {"ThresholdValue=-5", -5},
      {"ThresholdValue=+8", 8},
      {"ThresholdValue=0", 0},
      {"ThresholdValue=abc", -1},          // no number
      {"ThresholdValue=", -1},
      {"ThresholdValue=- 5", -1},          // a sign must touch its digits
      {"thresholdvalue=25", -1},           // the key is compared case-sensitively
      {"ThresholdValue25", -1},            // no "=": read from the start, where the key stands
      {"ThresholdValue", -1},
      {"Threshold=25", -1},                // shorter than the key
      {"", -1},
      {"Version=1 ThresholdValue=25", -1},  // the key is not at the start
      {" ThresholdValue=25", -1},
      {"ThresholdValueX=31", 31},          // any text up to the first "=" after the key
      {"ThresholdValue=1=2", 1},
      {"ThresholdValue=99999999999", 2147483647},    // clamped to the 32-bit limits
      {"ThresholdValue=-99999999999", -2147483647 - 1},
      {"ThresholdValue=2147483647", 2147483647},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParseThreshold(c.body), c.expected) << '"' << c.body << '"';
  }
}

// A download server that answers with the scripted responses in order; past the script every
// request gets the last one.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ThresholdResponse> script) : script_(std::move(script)) {}
  ThresholdDownload Download() {
    return [this] {
      const std::size_t i = requests_ < script_.size() ? requests_ : script_.size() - 1;
      ++requests_;
      return script_[i];
    };
  }
  std::size_t requests() const { return requests_; }

 private:
  std::vector<ThresholdResponse> script_;
  std::size_t requests_ = 0;
};

TEST(FetchThreshold, StoresAndReturnsTheValueOfTheFirstAcceptedResponse) {
  ScriptedServer server({{200, "ThresholdValue=25"}});
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  EXPECT_EQ(threshold.Peek(), kNoThreshold);
  EXPECT_EQ(FetchThreshold(server.Download(), sleeper, threshold), 25);
  EXPECT_EQ(threshold.Read(), 25);
  EXPECT_EQ(threshold.Peek(), 25);
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_EQ(server.requests(), 1u);
}

TEST(FetchThreshold, WaitsFiveMinutesAfterEachOfThreeFailures) {
  ScriptedServer server({{404, ""}, {404, ""}, {404, ""}, {200, "ThresholdValue=10"}});
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  EXPECT_EQ(FetchThreshold(server.Download(), sleeper, threshold), 10);
  EXPECT_EQ(threshold.Read(), 10);
  EXPECT_EQ(sleeper.waits, (std::vector<std::uint32_t>{300'000, 300'000, 300'000}));
  EXPECT_EQ(server.requests(), 4u);
}

TEST(FetchThreshold, PausesTwoHoursAfterFourFailuresAndStartsAgain) {
  std::vector<ThresholdResponse> script(9, ThresholdResponse{500, ""});
  script.push_back({200, "ThresholdValue=3"});
  ScriptedServer server(script);
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  // While the server keeps failing nothing is stored.
  sleeper.after_wait = [&] { EXPECT_EQ(threshold.Peek(), kNoThreshold); };
  EXPECT_EQ(FetchThreshold(server.Download(), sleeper, threshold), 3);
  const std::uint32_t m5 = 300'000, h2 = 7'200'000;
  EXPECT_EQ(sleeper.waits, (std::vector<std::uint32_t>{m5, m5, m5, h2, m5, m5, m5, h2, m5}));
  EXPECT_EQ(server.requests(), 10u);
}

TEST(FetchThreshold, StatusBoundariesDecideWhatCountsAsAnAnswer) {
  struct Case {
    int status;
    bool accepted;
  };
  const Case cases[] = {{0, false},   {100, false}, {101, true},  {200, true}, {204, true},
                        {299, true},  {300, false}, {302, false}, {404, false}, {500, false}};
  for (const Case& c : cases) {
    ScriptedServer server({{c.status, ""}, {200, "ThresholdValue=1"}});
    testing::FakeSleeper sleeper;
    SharedThreshold threshold;
    const std::int32_t value = FetchThreshold(server.Download(), sleeper, threshold);
    // An accepted status without a threshold body stores -1 at once; a failure is retried.
    EXPECT_EQ(value, c.accepted ? -1 : 1) << c.status;
    EXPECT_EQ(server.requests(), c.accepted ? 1u : 2u) << c.status;
  }
}

TEST(FetchThreshold, NoContentStoresMinusOneWithoutRetrying) {
  ScriptedServer server({{204, ""}, {200, "ThresholdValue=10"}});
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  threshold.Store(40);  // an earlier fetch's value does not survive an unusable answer
  EXPECT_EQ(FetchThreshold(server.Download(), sleeper, threshold), -1);
  EXPECT_EQ(threshold.Read(), -1);
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST(FetchThreshold, AnErrorThrownInsideStoresMinusOne) {
  int calls = 0;
  const ThresholdDownload failing = [&]() -> ThresholdResponse {
    if (++calls == 2) throw std::runtime_error("cannot make the client");
    return {503, ""};
  };
  testing::FakeSleeper sleeper;
  SharedThreshold threshold;
  threshold.Store(12);
  EXPECT_EQ(FetchThreshold(failing, sleeper, threshold), -1);
  EXPECT_EQ(threshold.Read(), -1);
  EXPECT_EQ(calls, 2);
}

TEST(ProcessThreshold, IsOneValueThatStartsUnknown) {
  EXPECT_EQ(&ProcessThreshold(), &ProcessThreshold());
  EXPECT_EQ(ProcessThreshold().Peek(), kNoThreshold);
}

}  // namespace
}  // namespace brivo::feedback
