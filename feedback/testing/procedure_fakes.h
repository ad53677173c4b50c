#pragma once
// Fakes of the ports of the feedback service's procedures: each records what it was asked, in
// one shared list where the order across ports matters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "feedback/core/analytics_settings.h"
#include "feedback/core/feedback_ports.h"

namespace brivo::feedback::testing {

class CallLog {
 public:
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(what);
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  int Count(const std::string& what) {
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), what));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeServiceControl : public ServiceControl {
 public:
  explicit FakeServiceControl(CallLog& log) : log_(log) {}
  bool Exists() override { return exists; }
  bool Create() override { return log_.Note("create"), create_ok; }
  bool Reconfigure() override { return log_.Note("reconfigure"), reconfigure_ok; }
  bool Stop() override { return log_.Note("stop service"), stop_ok; }
  bool Delete() override { return log_.Note("delete"), delete_ok; }
  bool exists = true, create_ok = true, reconfigure_ok = true, stop_ok = true, delete_ok = true;

 private:
  CallLog& log_;
};

class FakeSettings : public AnalyticsSettings {
 public:
  explicit FakeSettings(CallLog& log) : log_(log) {}
  AnalyticsValues Read() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads;
    return values;
  }
  bool Write(AnalyticsWrite write) override {
    static const char* const kNames[] = {"opt in", "opt out", "new throttle", "zero throttle",
                                         "enable"};
    log_.Note(kNames[static_cast<int>(write)]);
    return failing_write != static_cast<int>(write);
  }
  void Set(AnalyticsValues v) {
    std::lock_guard<std::mutex> lock(mutex_);
    values = v;
  }
  AnalyticsValues values{false, true, 500};
  int failing_write = -1;
  int reads = 0;

 private:
  CallLog& log_;
  std::mutex mutex_;
};

// A stop that tests set; waits end at once when it is set, and otherwise when the test's
// `on_wait` says so (it sees the duration asked), so no test waits out a real poll.
class FakeStop : public StopSignal {
 public:
  bool WaitFor(std::chrono::milliseconds duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (duration.count() > 0) waits.push_back(duration);
    if (stopped || duration.count() == 0) return stopped;
    changed_.notify_all();
    // A real wait for the longer polls, bounded so that a test that forgets the stop ends.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stopped || wake; });
    wake = false;
    return stopped;
  }
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped = true;
    changed_.notify_all();
  }
  // Ends the current wait as a time-out would.
  void TimeOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = true;
    changed_.notify_all();
  }
  // Waits (bounded) until some thread waits with a positive duration `count` times in all.
  bool WaitedTimes(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waits.size() >= count; });
  }
  std::vector<std::chrono::milliseconds> waits;
  bool stopped = false;
  bool wake = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

class FakeThreshold : public ThresholdSource {
 public:
  std::int32_t Peek() override { return value.load(); }
  std::int32_t Read() override { return value.load(); }
  std::int32_t Fetch() override {
    ++fetches;
    if (on_fetch) on_fetch();
    return value.load();
  }
  std::function<void()> on_fetch;  // while the fetch waits (the server cannot be reached)
  std::atomic<std::int32_t> value{500};
  std::atomic<int> fetches{0};
};

class RecordingThreads : public WorkerThreads {
 public:
  explicit RecordingThreads(CallLog& log) : log_(log) {}
  void Start(WorkerThread thread) override {
    log_.Note(std::string("start ") + WorkerThreadName(thread));
    if (thread == WorkerThread::kThresholdGetter && on_getter) on_getter();
  }
  std::function<void()> on_getter;

 private:
  CallLog& log_;
};

class RecordingReceiver : public ReceiverControl {
 public:
  explicit RecordingReceiver(CallLog& log) : log_(log) {}
  void Stop() override { log_.Note("stop receiver"); }

 private:
  CallLog& log_;
};

// The user's feedback data in a scratch folder (native files); the operations that matter for
// ordering are recorded, removals really remove.
class ScratchFeedbackData : public UserFeedbackData {
 public:
  ScratchFeedbackData(CallLog& log, std::string root) : log_(log), root_(std::move(root)) {}
  std::string Profile() override {
    ++profile_calls;
    return profile_calls > empty_profiles ? root_ : std::string();
  }
  bool CreateFeedbackFolders() override {
    log_.Note("create folders");
    if (!folders_ok) return false;
    std::filesystem::create_directories(Intermediate());
    return true;
  }
  std::string FeedbackFolder() override { return has_profile ? Folder() : std::string(); }
  std::vector<std::string> PendingDumps() override {
    log_.Note("list dumps");
    std::vector<std::string> dumps;
    std::error_code ec;
    for (const auto& day : std::filesystem::directory_iterator(Intermediate(), ec)) {
      if (day.path().filename() == today) continue;
      for (const auto& f : std::filesystem::directory_iterator(day.path())) {
        dumps.push_back(f.path().string());
      }
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
  }
  std::vector<std::string> AggregateFiles() override {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(Folder(), ec)) {
      const std::string name = f.path().filename().string();
      if (name.rfind("FeedbackData", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void Housekeep() override { log_.Note("housekeep"); }
  void RemoveFeedbackData() override {
    log_.Note("remove data");
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
  }
  void RemovePortFile() override { log_.Note("remove port file"); }

  std::string Folder() const { return root_ + "/FeedbackData"; }
  std::string Intermediate() const { return Folder() + "/Intermediate"; }

  bool has_profile = true;
  bool folders_ok = true;
  int empty_profiles = 0;
  std::atomic<int> profile_calls{0};
  std::string today;  // a dated folder the listing leaves out

 private:
  CallLog& log_;
  std::string root_;
};

}  // namespace brivo::feedback::testing
