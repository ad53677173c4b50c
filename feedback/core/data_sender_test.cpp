#include "feedback/core/data_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/native_sender_files.h"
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
  std::string Folder() const { return dir_.File("FeedbackData"); }
  std::string Intermediate() const { return dir_.File("FeedbackData/Intermediate"); }

  SenderHooks Hooks() {
    SenderHooks h;
    h.housekeep = [this] { calls_.push_back("housekeep"); };
    h.feedback_folder = [this] { return Folder(); };
    h.list_pending_dumps = [this] {
      calls_.push_back("list dumps");
      std::vector<std::string> dumps;
      for (const auto& day : fs::directory_iterator(Intermediate()))
        for (const auto& f : fs::directory_iterator(day.path())) dumps.push_back(f.path().string());
      std::sort(dumps.begin(), dumps.end());
      return dumps;
    };
    h.list_aggregate_files = [this] {
      std::vector<std::string> names;
      for (const auto& f : fs::directory_iterator(Folder()))
        if (f.path().filename().string().rfind("FeedbackData", 0) == 0)
          names.push_back(f.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    h.fetch_threshold = [this] { return threshold_; };
    h.throttle_value = [this] { return throttle_; };
    h.disable_analytics = [this] { return disabled_; };
    h.user_choice = [this] { return choice_; };
    h.remove_feedback_data = [this] { calls_.push_back("remove data"); };
    h.stop_service = [this] { calls_.push_back("stop"); };
    return h;
  }

  BPFSDataSender Make() {
    return BPFSDataSender(files_, clock_, ids_, PosterFor(endpoint_), {"Windows 10", "x86_64"},
                          Hooks());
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
  NativeSenderFiles files_;
  FakeClock clock_;
  CountingIds ids_;
  EndpointLog endpoint_;
  std::vector<std::string> calls_;
  std::int32_t threshold_ = 500;
  std::int32_t throttle_ = 500;
  bool disabled_ = false;
  bool choice_ = true;
};

TEST_F(SenderCycle, FirstCycleAggregatesDeliversAndMarks) {
  Dump("05-12-2018", "a", "ua");
  Dump("05-12-2018", "b", "ua");
  BPFSDataSender sender = Make();
  EXPECT_EQ(sender.previous_date(), "2018-12-05");
  EXPECT_FALSE(sender.Cycle());
  // The date differs from the day before at the start: an extra housekeeping first.
  EXPECT_EQ(calls_, (std::vector<std::string>{"housekeep", "list dumps", "housekeep"}));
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
  calls_.clear();
  EXPECT_FALSE(sender.Cycle());
  EXPECT_EQ(calls_, (std::vector<std::string>{"list dumps", "housekeep"}));
  EXPECT_EQ(endpoint_.bodies.size(), 1u);

  // The day changes while the sender sleeps.
  clock_.on_sleep = [this] { clock_.today = {2018, 12, 7}; };
  sender.Cycle();
  calls_.clear();
  sender.Cycle();
  EXPECT_EQ(calls_.front(), "housekeep");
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

TEST_F(SenderCycle, ReCheckStopsTheServiceAfterRemovingTheData) {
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
    threshold_ = c.threshold;
    throttle_ = c.throttle;
    disabled_ = c.disabled;
    choice_ = c.choice;
    calls_.clear();
    BPFSDataSender sender = Make();
    EXPECT_EQ(sender.Cycle(), c.stops);
    if (c.stops) {
      ASSERT_GE(calls_.size(), 2u);
      EXPECT_EQ(calls_[calls_.size() - 2], "remove data");
      EXPECT_EQ(calls_.back(), "stop");
    } else {
      EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "stop"), 0);
    }
  }
}

TEST_F(SenderCycle, AStopDuringTheSleepEndsTheLoopWithoutTheReCheck) {
  bool stopping = false;
  int fetches = 0;
  SenderHooks hooks = Hooks();
  hooks.fetch_threshold = [&] { return ++fetches, threshold_; };
  hooks.stop_requested = [&] { return stopping; };
  // The first re-check passes; the stop comes during the second cycle's sleep, and with it a
  // setting that would otherwise make the re-check remove the data.
  clock_.on_sleep = [&] {
    stopping = clock_.sleeps.size() >= 2;
    if (stopping) choice_ = false;
  };
  BPFSDataSender sender(files_, clock_, ids_, PosterFor(endpoint_), {"W", "x"}, hooks);
  sender.Run();  // returns: the second cycle's sleep ends with the stop
  EXPECT_EQ(clock_.sleeps.size(), 2u);
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "remove data"), 0);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "stop"), 0);

  // A stop before the first cycle runs no pass at all.
  calls_.clear();
  stopping = true;
  BPFSDataSender idle(files_, clock_, ids_, PosterFor(endpoint_), {"W", "x"}, hooks);
  idle.Run();
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SenderCycle, NoProfileMeansNoPasses) {
  Dump("05-12-2018", "a", "ua");
  SenderHooks hooks = Hooks();
  hooks.feedback_folder = [] { return std::string(); };
  BPFSDataSender sender(files_, clock_, ids_, PosterFor(endpoint_), {"W", "x"}, hooks);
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
