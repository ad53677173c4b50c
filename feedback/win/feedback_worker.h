#pragma once
// The feedback service's worker: decides whether this installation takes part in collection
// (the analytics settings, then the downloaded sampling threshold) and, when it does, starts
// the receiver and the sender and waits for the stop event.
#include <windows.h>

#include <cstdint>

namespace brivo::feedback {

// A worker thread's entry routine; the argument is null, except for the sender's: the stop
// event, whose signal ends its cycle.
using ThreadEntry = void (*)(void* argument);

// One per worker thread. Never freed: the thread may still be running when the process ends.
struct ThreadRecord {
  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  DWORD thread_id = 0;    // filled in by CreateThread
  HANDLE handle = nullptr;  // filled in by CreateThread; never waited on or closed
  const char* name = "";
};

// Every worker thread starts here: runs the record's entry with its argument, returns 0.
DWORD WINAPI CommonThreadStart(void* record);

// What the worker reads and starts, so that every gate can be driven in a test.
class WorkerEnvironment {
 public:
  virtual ~WorkerEnvironment() = default;
  virtual bool DisableAnalytics() = 0;
  virtual bool AnalyticsUserChoice() = 0;
  virtual std::int32_t AnalyticsThrottleValue() = 0;
  // The shared threshold: without the lock (polling) and under it.
  virtual std::int32_t PeekThreshold() = 0;
  virtual std::int32_t ReadThreshold() = 0;
  virtual bool CreateFeedbackFolders() = 0;
  // The three threads' entry routines.
  virtual ThreadEntry ThresholdGetterEntry() = 0;
  virtual ThreadEntry ReceiverEntry() = 0;
  virtual ThreadEntry SenderEntry() = 0;
  // Starts the record's thread through CommonThreadStart. A failure is not reported: the
  // record keeps a null handle.
  virtual void StartThread(ThreadRecord& record);
};

// How a run ended; the run work does not look at it.
enum class WorkerOutcome {
  kDisabled,        // "DisableAnalytics" is true
  kNoConsent,       // "AnalyticsUserChoice" is false
  kNoThreshold,     // the threshold is negative (also when a stop ended the wait for it)
  kNoThrottle,      // "AnalyticsThrottleValue" is zero or negative
  kNotSampled,      // the throttle value is above the threshold
  kNoFolders,       // the feedback folders could not be made
  kStopped,         // collected until the stop event
};

class FeedbackWorker {
 public:
  // How long one wait for the threshold lasts before the value is looked at again.
  static constexpr DWORD kThresholdPollMs = 3000;

  FeedbackWorker(WorkerEnvironment& environment, HANDLE stop_event)
      : environment_(environment), stop_event_(stop_event) {}

  // Returns when the service is told to stop, or at once when this installation does not
  // take part.
  WorkerOutcome Run();

  const ThreadRecord* threshold_getter() const { return threshold_getter_; }
  const ThreadRecord* receiver() const { return receiver_; }
  const ThreadRecord* sender() const { return sender_; }

 private:
  ThreadRecord* NewRecord(ThreadEntry entry, const char* name);

  WorkerEnvironment& environment_;
  HANDLE stop_event_;
  ThreadRecord* threshold_getter_ = nullptr;
  ThreadRecord* receiver_ = nullptr;
  ThreadRecord* sender_ = nullptr;
};

}  // namespace brivo::feedback
