#pragma once
// What the feedback service's platform-free procedures reach outside: the service manager, the
// stop request, the user's feedback data, the sampling threshold, the worker's threads and the
// receiver. The service implements each over Win32 (feedback/win), the tests over fakes.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/service_host/service_control.h"

namespace brivo::feedback {

using host::ServiceControl;

// The service's stop request.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  // Waits up to `duration`; true when the stop came (or the wait cannot be made, so that no
  // loop over it can spin), false when the time ran out.
  virtual bool WaitFor(std::chrono::milliseconds duration) = 0;
  bool Stopped() { return WaitFor(std::chrono::milliseconds{0}); }
};

// The interactive user's feedback data: the player folder's "FeedbackData" tree and the port
// file. Every operation runs as the user and never through a link.
class UserFeedbackData {
 public:
  virtual ~UserFeedbackData() = default;
  // The user's profile folder; empty while no interactive user can be used.
  virtual std::string Profile() = 0;
  virtual bool CreateFeedbackFolders() = 0;
  // The "FeedbackData" folder; empty without a profile.
  virtual std::string FeedbackFolder() = 0;
  // Full paths of the dumps of earlier days (housekeeps first).
  virtual std::vector<std::string> PendingDumps() = 0;
  // Names of the aggregate files in the "FeedbackData" folder.
  virtual std::vector<std::string> AggregateFiles() = 0;
  // Expired aggregate files, leftover temporaries and emptied dated folders of earlier days.
  virtual void Housekeep() = 0;
  // The whole "FeedbackData" tree, then the port file.
  virtual void RemoveFeedbackData() = 0;
  virtual void RemovePortFile() = 0;
};

// The process's sampling threshold, fetched by the threshold getter thread.
class ThresholdSource {
 public:
  virtual ~ThresholdSource() = default;
  // The stored value without the lock (polling) and under it; -1 until one was fetched.
  virtual std::int32_t Peek() = 0;
  virtual std::int32_t Read() = 0;
  // Fetches afresh, stores and returns it (blocking); -1 when no usable value came.
  virtual std::int32_t Fetch() = 0;
};

// The three threads the worker starts.
enum class WorkerThread { kThresholdGetter, kReceiver, kSender };
const char* WorkerThreadName(WorkerThread thread);

class WorkerThreads {
 public:
  virtual ~WorkerThreads() = default;
  // Starts the thread; a failure is not reported (the worker goes on regardless).
  virtual void Start(WorkerThread thread) = 0;
};

// The running receiver.
class ReceiverControl {
 public:
  virtual ~ReceiverControl() = default;
  // Ends the receiver: no connection is accepted and no dump file is open afterwards. Returns
  // once it has ended (or could not be told to).
  virtual void Stop() = 0;
};

}  // namespace brivo::feedback
