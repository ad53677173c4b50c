#include "feedback/core/data_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/native_user_data_tree.h"
#include "feedback/testing/procedure_fakes.h"
#include "feedback/testing/sender_fakes.h"
#include "feedback/testing/sender_test_support.h"
#include "feedback/tavo/tavo.h"

namespace brivo::feedback {
namespace {

namespace fs = std::filesystem;
using testing::CountingIds;
using testing::EndpointLog;
using testing::FakeClock;
using testing::PosterFor;

// A user's data folders in a scratch directory, settings as plain values, and a record of the
// calls that matter for ordering.
class SenderCycle : public ::testing::Test {
 protected:
  SenderCycle() {
    fs::create_directories(Intermediate() + "/05-12-2018");
  }
  std::string Folder() const { return data_.Folder(); }
  std::string Intermediate() const { return data_.Intermediate(); }

  SenderPorts Ports() {
    return {files_, clock_, ids_, PosterFor(endpoint_), data_, settings_, threshold_,
            receiver_, service_, stop_};
  }
  BPFSDataSender Make() { return BPFSDataSender(Ports(), {"Windows 10", "x86_64"}); }
  std::vector<std::string> Calls() {
    // Only the calls whose order the tests look at.
    std::vector<std::string> calls;
    for (const std::string& call : log_.calls())
      if (call != "opt in") calls.push_back(call);
    return calls;
  }

  void Dump(const std::string& day, const std::string& name, const char* ua) {
    fs::create_directories(Intermediate() + "/" + day);
    NativeTavo::UsageStreamWriter w;
    w.item(".tlm.version", 1);
    w.item(".analytics.useragent", ua);
    w.item(".analytics.api", "brivo.display::Bitmap");
    w.item(".analytics.log", "m");
    testing::WriteFile(Intermediate() + "/" + day + "/" + name,
                       std::string(reinterpret_cast<const char*>(w.data()), w.size()));
  }

  testing::ScratchDir dir_;
  testing::CallLog log_;
  NativeUserDataTree files_;
  FakeClock clock_;
  CountingIds ids_;
  EndpointLog endpoint_;
  testing::ScratchFeedbackData data_{log_, dir_.path()};
  testing::FakeSettings settings_{log_};
  testing::FakeThreshold threshold_;
  testing::RecordingReceiver receiver_{log_};
  testing::FakeServiceControl service_{log_};
  testing::FakeStop stop_;
};

TEST_F(SenderCycle, FirstCycleAggregatesDeliversAndMarks) {
  Dump("05-12-2018", "a", "ua");
  Dump("05-12-2018", "b", "ua");
  BPFSDataSender sender = Make();
  EXPECT_EQ(sender.previous_date(), "2018-12-05");
  EXPECT_FALSE(sender.Cycle());
  // The date differs from the day before at the start: an extra housekeeping first.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"housekeep", "list dumps", "housekeep"}));
  EXPECT_EQ(sender.previous_date(), "2018-12-06");
  EXPECT_TRUE(fs::is_empty(Intermediate() + "/05-12-2018"));
  const auto content = ReadAggregateFile(files_, Folder() + "/FeedbackData2018-12-06-1.txt");
  EXPECT_EQ(content.outcome, AggregateReadOutcome::kAlreadySent);
  ASSERT_EQ(endpoint_.bodies.size(), 1u);
  EXPECT_NE(endpoint_.bodies[0].find("<brivoplayer.list>4</brivoplayer.list><brivoplayer.logs>m<"),
            std::string::npos);
  EXPECT_NE(endpoint_.bodies[0].find("event1=2,event2=2"), std::string::npos);
  EXPECT_EQ(clock_.SleptSeconds(), (std::vector<long long>{7200}));

  // Same day: no extra housekeeping, nothing new to send.
  log_.clear();
  EXPECT_FALSE(sender.Cycle());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"list dumps", "housekeep"}));
  EXPECT_EQ(endpoint_.bodies.size(), 1u);

  // The day changes while the sender sleeps.
  clock_.on_sleep = [this] { clock_.today = {2018, 12, 7}; };
  sender.Cycle();
  log_.clear();
  sender.Cycle();
  EXPECT_EQ(Calls().front(), "housekeep");
  EXPECT_EQ(sender.previous_date(), "2018-12-07");
}

TEST_F(SenderCycle, FailedDeliveryKeepsTheFileForTheNextCycle) {
  Dump("05-12-2018", "a", "ua");
  endpoint_.then = 0;
  BPFSDataSender sender = Make();
  sender.Cycle();
  EXPECT_EQ(ReadAggregateFile(files_, Folder() + "/FeedbackData2018-12-06-1.txt").outcome,
            AggregateReadOutcome::kRead);
  EXPECT_EQ(clock_.SleptSeconds(), (std::vector<long long>{300, 600, 1200, 7200}));
  endpoint_.then = 200;
  sender.Cycle();
  EXPECT_EQ(ReadAggregateFile(files_, Folder() + "/FeedbackData2018-12-06-1.txt").outcome,
            AggregateReadOutcome::kAlreadySent);
}

// The rule is the worker's (one table for both in analytics_settings_test); what matters here is
// what a failed re-check does, and in which order: the receiver ends before the data is
// removed (an open dump cannot be deleted, a new connection would make the tree again), and
// the service is stopped last.
TEST_F(SenderCycle, ReCheckStopsTheReceiverThenRemovesTheDataThenStopsTheService) {
  struct Case {
    const char* name;
    std::int32_t threshold, throttle;
    bool disabled, choice, stops;
  } cases[] = {
      {"equal values take part", 500, 500, false, true, false},
      {"throttle 0", 500, 0, false, true, true},
      {"negative throttle", 500, -3, false, true, true},
      {"threshold below throttle", 499, 500, false, true, true},
      {"no usable threshold", -1, 500, false, true, true},
      {"analytics disabled", 500, 1, true, true, true},
      {"no user choice", 500, 1, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    threshold_.value = c.threshold;
    settings_.values = {c.disabled, c.choice, c.throttle};
    Dump("05-12-2018", "a", "ua");
    log_.clear();
    BPFSDataSender sender = Make();
    EXPECT_EQ(sender.Cycle(), c.stops);
    const std::vector<std::string> calls = Calls();
    if (c.stops) {
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                (std::vector<std::string>{"stop receiver", "remove data", "stop service"}));
      EXPECT_FALSE(fs::exists(Folder()));
    } else {
      EXPECT_EQ(log_.Count("stop service"), 0);
      EXPECT_EQ(log_.Count("stop receiver"), 0);
      EXPECT_TRUE(fs::exists(Folder()));
    }
    fs::create_directories(Intermediate() + "/05-12-2018");
  }
}

// An opt-out is acted on while the download server cannot be reached: the settings are read
// before the threshold is fetched (a fetch that cannot reach the server retries for hours), and
// once more after it, for a consent withdrawn while it waited.
TEST_F(SenderCycle, AnOptOutStopsCollectingWithoutWaitingForTheThreshold) {
  struct Case {
    const char* name;
    bool disabled, choice;
    bool withdrawn_during_fetch;
    int fetches;
  } cases[] = {
      {"analytics disabled", true, true, false, 0},
      {"consent withdrawn", false, false, false, 0},
      {"disabled while the fetch waited", false, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.values = {c.disabled, c.choice, 500};
    threshold_.fetches = 0;
    threshold_.on_fetch = [&] {
      if (c.withdrawn_during_fetch) settings_.values.disabled = true;
    };
    Dump("05-12-2018", "a", "ua");
    log_.clear();
    BPFSDataSender sender = Make();
    EXPECT_TRUE(sender.Cycle());
    EXPECT_EQ(threshold_.fetches, c.fetches);
    EXPECT_EQ(log_.Count("stop receiver"), 1);
    EXPECT_EQ(log_.Count("stop service"), 1);
    EXPECT_FALSE(fs::exists(Folder()));
    fs::create_directories(Intermediate() + "/05-12-2018");
  }
  threshold_.on_fetch = nullptr;
}

TEST_F(SenderCycle, AStopDuringTheSleepEndsTheLoopWithoutTheReCheck) {
  // The first re-check passes; the stop comes during the second cycle's sleep, and with it a
  // setting that would otherwise make the re-check remove the data.
  clock_.on_sleep = [&] {
    if (clock_.sleeps.size() >= 2) {
      stop_.Set();
      settings_.values.user_choice = false;
    }
  };
  BPFSDataSender sender = Make();
  sender.Run();  // returns: the second cycle's sleep ends with the stop
  EXPECT_EQ(clock_.sleeps.size(), 2u);
  EXPECT_EQ(threshold_.fetches, 1);
  EXPECT_EQ(log_.Count("remove data"), 0);
  EXPECT_EQ(log_.Count("stop service"), 0);
  EXPECT_EQ(log_.Count("stop receiver"), 0);

  // A stop before the first cycle runs no pass at all.
  log_.clear();
  BPFSDataSender idle = Make();
  idle.Run();
  EXPECT_TRUE(log_.calls().empty());
}

// Once the service is stopping no poster is made: the delivery pass ends instead of waiting
// out its retries.
TEST_F(SenderCycle, NoPosterIsMadeOnceTheServiceIsStopping) {
  Dump("05-12-2018", "a", "ua");
  stop_.Set();
  BPFSDataSender sender = Make();
  sender.Cycle();
  EXPECT_TRUE(endpoint_.bodies.empty());
  EXPECT_EQ(ReadAggregateFile(files_, Folder() + "/FeedbackData2018-12-06-1.txt").outcome,
            AggregateReadOutcome::kRead);
}

TEST_F(SenderCycle, NoProfileMeansNoPasses) {
  Dump("05-12-2018", "a", "ua");
  data_.has_profile = false;
  BPFSDataSender sender = Make();
  sender.Cycle();
  EXPECT_TRUE(fs::exists(Intermediate() + "/05-12-2018/a"));
  EXPECT_TRUE(endpoint_.bodies.empty());
}

TEST(SenderDates, DayBefore) {
  struct Case {
    LocalDate day, before;
  } cases[] = {
      {{2018, 12, 6}, {2018, 12, 5}}, {{2019, 1, 1}, {2018, 12, 31}},
      {{2020, 3, 1}, {2020, 2, 29}},  {{2019, 3, 1}, {2019, 2, 28}},
      {{2000, 3, 1}, {2000, 2, 29}},  {{1900, 3, 1}, {1900, 2, 28}},
  };
  for (const Case& c : cases) EXPECT_EQ(DayBefore(c.day), c.before) << IsoDate(c.day);
  EXPECT_EQ(IsoDate({2018, 12, 6}), "2018-12-06");
}

}  // namespace
}  // namespace brivo::feedback
