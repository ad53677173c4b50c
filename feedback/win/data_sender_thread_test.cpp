// The sender thread's wiring: its clock against the stop event, the hooks onto the service's
// environment, the self-stop through the service manager, and the thread ending at a stop.
#include "feedback/win/data_sender_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "feedback/core/aggregate_file.h"
#include "feedback/testing/sender_fakes.h"
#include "feedback/testing/folder_test_support.h"
#include "feedback/win/sender_files_win.h"
#include "feedback/tavo/tavo.h"
#include "shared/service_host/win/testing/fake_service_api.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {
namespace {

using brivo::win::UniqueHandle;
using brivo::win::Widen;
using namespace std::chrono_literals;

UniqueHandle StopEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(StopAwareSenderClock, ASleepEndsAtTheStop) {
  UniqueHandle stop = StopEvent();
  StopAwareSenderClock clock(stop.get());
  EXPECT_FALSE(clock.Stopped());
  clock.Sleep(1ms);  // a short one simply passes
  auto cycle = std::async(std::launch::async, [&] { clock.Sleep(kCycleSleep); });
  SetEvent(stop.get());
  EXPECT_EQ(cycle.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(clock.Stopped());
  // Once stopping, every further sleep (retry delays too) returns at once.
  auto retry = std::async(std::launch::async, [&] { clock.Sleep(std::chrono::hours(24 * 60)); });
  EXPECT_EQ(retry.wait_for(60s), std::future_status::ready);
}

class RecordingLifecycle : public LifecycleEnvironment {
 public:
  void RemoveFeedbackData() override { ++removals; }
  int removals = 0;
};

// Every outside call recorded; the files are the Win32 ones over a scratch profile.
class FakeSenderEnvironment : public SenderEnvironment {
 public:
  explicit FakeSenderEnvironment(RecordingLifecycle& lifecycle)
      : SenderEnvironment(lifecycle),
        folder_("sender-thread"),
        user_(session_),
        api_(),
        files_(user_, api_) {
    session_.processes = {{20, L"explorer.exe"}};
    session_.profiles = {{20, Widen(folder_.path())}};
    user_.Profile();
    testing::MakeDir(Data());
    testing::MakeDir(Data() + "\\Intermediate");
    testing::MakeDir(Data() + "\\Intermediate\\05-12-2018");
  }
  std::string Data() const { return folder_.path() + "\\FeedbackData"; }

  SenderFileSystem& Files() override { return files_; }
  MachineNames Machine() override { return {"Windows 10", "x86_64"}; }
  AnalyticsPosterFactory Posters() override {
    Note("posters");
    return testing::PosterFor(endpoint);
  }
  std::string FeedbackFolder() override { return Data(); }
  std::vector<std::string> PendingDumps() override {
    Note("dumps");
    std::vector<std::string> out;
    for (const std::string& name : testing::Names(Data() + "\\Intermediate\\05-12-2018")) {
      out.push_back(Data() + "\\Intermediate\\05-12-2018\\" + name);
    }
    return out;
  }
  std::vector<std::string> AggregateFiles() override {
    Note("aggregates");
    std::vector<std::string> out;
    for (const std::string& name : testing::Names(Data())) {
      if (name.rfind("FeedbackData", 0) == 0) out.push_back(name);
    }
    return out;
  }
  void Housekeep() override { Note("housekeep"); }
  std::int32_t FetchThreshold() override { return Note("threshold"), threshold; }
  std::int32_t ThrottleValue() override { return throttle; }
  bool DisableAnalytics() override { return false; }
  bool UserChoice() override { return true; }
  bool StopService() override {
    Note("stop service");
    return true;
  }

  void Dump(const std::string& name) {
    NativeTavo::UsageStreamWriter w;
    w.item(".tlm.version", 1);
    w.item(".analytics.useragent", "ua");
    w.item(".analytics.log", "m");
    testing::WriteText(Data() + "\\Intermediate\\05-12-2018\\" + name,
                       std::string(reinterpret_cast<const char*>(w.data()), w.size()));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int Count(const std::string& call) {
    const auto calls = Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  testing::EndpointLog endpoint;
  std::int32_t threshold = 500;
  std::int32_t throttle = 500;
  testing::FakeSession session_;

 private:
  void Note(const char* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  testing::ScratchFolder folder_;
  InteractiveUser user_;
  SenderFileApi api_;
  WinSenderFiles files_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The thread runs its first cycle at once, then sleeps on the stop event: a stop ends it
// without the re-check (no threshold fetch, nothing removed, no stop control).
TEST(DataSenderThread, FirstCycleRunsAtOnceAndTheStopEndsTheThread) {
  RecordingLifecycle lifecycle;
  FakeSenderEnvironment environment(lifecycle);
  environment.Dump("a");
  UniqueHandle stop = StopEvent();
  auto thread = std::async(std::launch::async, [&] { RunDataSender(stop.get(), environment); });
  // Bounded poll for the end of the first cycle's passes (its last housekeeping).
  for (int i = 0; i < 400 && environment.Count("housekeep") < 2; ++i) Sleep(50);
  EXPECT_EQ(environment.Count("housekeep"), 2);  // the day changed: once more at the start
  EXPECT_EQ(thread.wait_for(0s), std::future_status::timeout);  // in its two-hour sleep
  SetEvent(stop.get());
  ASSERT_EQ(thread.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(environment.Count("threshold"), 0);
  EXPECT_EQ(environment.Count("stop service"), 0);
  EXPECT_EQ(lifecycle.removals, 0);
  // The first cycle delivered the dump's aggregate file and marked it.
  EXPECT_FALSE(environment.endpoint.bodies.empty());
  const std::vector<std::string> aggregates = environment.AggregateFiles();
  ASSERT_EQ(aggregates.size(), 1u);
  EXPECT_EQ(testing::ReadText(environment.Data() + "\\" + aggregates[0]).rfind("#status=true\r\n", 0),
            0u);
  EXPECT_FALSE(testing::Exists(environment.Data() + "\\Intermediate\\05-12-2018\\a"));
  // No file call ever ran as the service.
  EXPECT_EQ(environment.session_.impersonating, 0);
}

// Once stopping, no poster is made: a delivery pass ends instead of waiting out retries.
TEST(DataSenderThread, NoPosterOnceStopping) {
  bool stopping = false;
  int made = 0;
  AnalyticsPosterFactory posters = UnlessStopped(
      [&]() -> std::unique_ptr<AnalyticsPoster> {
        ++made;
        return nullptr;
      },
      [&] { return stopping; });
  posters();
  stopping = true;
  posters();
  EXPECT_EQ(made, 1);
}

// The re-check's way out, over a fake clock (the thread's own sleeps two hours): the data
// removed through the lifecycle environment, then the stop control.
TEST(DataSenderThread, ReCheckRemovesTheDataThenStopsTheService) {
  RecordingLifecycle lifecycle;
  FakeSenderEnvironment environment(lifecycle);
  environment.throttle = 501;  // above the threshold
  testing::FakeClock clock;
  testing::CountingIds ids;
  BPFSDataSender sender(environment.Files(), clock, ids, environment.Posters(),
                        environment.Machine(), SenderHooksFor(environment, [] { return false; }));
  EXPECT_TRUE(sender.Cycle());
  EXPECT_EQ(lifecycle.removals, 1);
  const auto calls = environment.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "stop service");
}

// The service's own stop: a stop control through the manager to the process's service.
TEST(DataSenderThread, StopServiceSendsTheStopControlToThisService) {
  RecordingLifecycle lifecycle;
  SenderEnvironment environment(lifecycle);
  host::ServiceInstaller::SetCurrent(nullptr);
  EXPECT_FALSE(environment.StopService());
  host::testing::FakeServiceApi api;
  host::NullStepLog log;
  host::ServiceInstaller service(host::FeedbackServiceIdentity(), L"C:\\svc\\feedback.exe", api,
                                 log);
  host::ServiceInstaller::SetCurrent(&service);
  EXPECT_TRUE(environment.StopService());
  EXPECT_EQ(api.controls_sent, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_EQ(api.open_handles(), 0);
  // Already stopped counts as stopped.
  api.Fail(host::testing::FakeServiceApi::kControl, ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_TRUE(environment.StopService());
  host::ServiceInstaller::SetCurrent(nullptr);
}

}  // namespace
}  // namespace brivo::feedback
