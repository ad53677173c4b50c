// Runs two sender cycles with the service's real pieces (the interactive user's folders and
// files, the analytics poster, the threshold fetch, tvs.cfg, a stop control through the service
// manager) for the sender's end-to-end test; no receiver runs here. Only the clock is faked: in the service the second
// cycle comes two hours after the first, which no test can wait for. Between the two re-checks
// the threshold file at the stand-in is lowered to THRESHOLD, so the second re-check decides.
// Usage: feedback_sender_cycle_probe SERVICE_NAME THRESHOLD
// The stop control goes to SERVICE_NAME (a test service the caller installed and started).
// Prints one line per cycle ("cycle N: stop=0|1") and what the environment was asked;
// exit code 0 when the run went as expected, 1 otherwise, 2 on usage errors.
#include <windows.h>

#include <cstdio>
#include <string>

#include "feedback/core/data_sender.h"
#include "feedback/service/feedback_program.h"
#include "shared/service_host/win/installer_service_control.h"
#include "feedback/win/stop_event.h"
#include "shared/service_host/win/service_installer.h"
#include "shared/win32/utf.h"
#include "shared/winhttp/testing/standin_support.h"

namespace {

using namespace brivo::feedback;

class ProbeClock : public SenderClock {
 public:
  std::function<void()> on_sleep;
  int sleeps = 0;
  LocalDate Today() override { return system_.Today(); }
  void Sleep(std::chrono::milliseconds duration) override {
    ++sleeps;
    std::printf("sleep %lld ms (returns at once)\n", static_cast<long long>(duration.count()));
    if (on_sleep) on_sleep();
  }

 private:
  SystemSenderClock system_;
};

// The service's own parts, each call printed.
class ProbeData : public UserFeedbackData {
 public:
  explicit ProbeData(UserFeedbackData& real) : real_(real) {}
  std::string Profile() override { return real_.Profile(); }
  bool CreateFeedbackFolders() override { return real_.CreateFeedbackFolders(); }
  std::string FeedbackFolder() override {
    const std::string folder = real_.FeedbackFolder();
    std::printf("feedback folder %s\n", folder.c_str());
    return folder;
  }
  std::vector<std::string> PendingDumps() override {
    const std::vector<std::string> dumps = real_.PendingDumps();
    std::printf("pending dumps %u\n", static_cast<unsigned>(dumps.size()));
    return dumps;
  }
  std::vector<std::string> AggregateFiles() override {
    const std::vector<std::string> names = real_.AggregateFiles();
    for (const std::string& name : names) std::printf("aggregate file %s\n", name.c_str());
    return names;
  }
  void Housekeep() override { real_.Housekeep(); }
  void RemoveFeedbackData() override {
    std::printf("remove feedback data\n");
    real_.RemoveFeedbackData();
  }
  void RemovePortFile() override { real_.RemovePortFile(); }

 private:
  UserFeedbackData& real_;
};

class ProbeThreshold : public ThresholdSource {
 public:
  explicit ProbeThreshold(ThresholdSource& real) : real_(real) {}
  std::int32_t Peek() override { return real_.Peek(); }
  std::int32_t Read() override { return real_.Read(); }
  std::int32_t Fetch() override {
    const std::int32_t value = real_.Fetch();
    std::printf("threshold %d\n", static_cast<int>(value));
    return value;
  }

 private:
  ThresholdSource& real_;
};

class ProbeService : public brivo::host::InstallerServiceControl {
 public:
  bool Stop() override {
    const bool sent = brivo::host::InstallerServiceControl::Stop();
    std::printf("stop control sent: %d\n", sent ? 1 : 0);
    return sent;
  }
};

class ProbeReceiver : public ReceiverControl {
 public:
  void Stop() override { std::printf("stop receiver\n"); }
};

class NeverStopped : public StopSignal {
 public:
  bool WaitFor(std::chrono::milliseconds) override { return false; }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: feedback_sender_cycle_probe SERVICE_NAME THRESHOLD\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::optional<brivo::testing::StandInServer> standin = brivo::testing::StandInServer::Find();
  if (!standin) {
    std::fprintf(stderr, "%s\n", brivo::testing::StandInServer::MissingReason());
    return 2;
  }
  const std::string lowered = "ThresholdValue=" + brivo::win::Narrow(argv[2]);

  const brivo::host::ServiceIdentity identity{
      argv[1], L"probe target", brivo::host::StartType::kOnDemand, 0x0F, true,
      brivo::host::StopRule::kStoppedCountsAsSuccess, false};
  brivo::host::NullStepLog log;
  brivo::host::ServiceInstaller target(identity, L"unused", brivo::host::SystemServiceApi(), log);
  brivo::host::ServiceInstaller::SetCurrent(&target);

  FeedbackServiceParts parts = ServiceParts();
  ProbeData data(parts.folders);
  ProbeThreshold threshold(parts.threshold);
  ProbeService service;
  ProbeReceiver receiver;  // no receiver runs in the probe
  NeverStopped stop;
  ProbeClock clock;
  // The second cycle's re-check meets the lowered threshold.
  clock.on_sleep = [&] {
    if (clock.sleeps == 2) standin->PutFile(kThresholdFilePath, lowered);
  };
  RandomVisitorIds ids;
  BPFSDataSender sender({parts.files, clock, ids, std::move(parts.posters), data, parts.settings,
                         threshold, receiver, service, stop},
                        std::move(parts.machine));
  const bool first = sender.Cycle();
  std::printf("cycle 1: stop=%d\n", first ? 1 : 0);
  const bool second = sender.Cycle();
  std::printf("cycle 2: stop=%d\n", second ? 1 : 0);
  brivo::host::ServiceInstaller::SetCurrent(nullptr);
  return !first && second ? 0 : 1;
}
