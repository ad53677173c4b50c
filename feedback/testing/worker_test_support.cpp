#include "feedback/testing/worker_test_support.h"

namespace brivo::feedback::testing {

namespace {
// Entry routines take no context (only the sender's argument is set: the stop event): they reach the one
// environment of the running test through this.
std::atomic<FakeWorkerEnvironment*> g_environment{nullptr};
}  // namespace

FakeWorkerEnvironment::FakeWorkerEnvironment() {
  getter_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_environment = this;
}

FakeWorkerEnvironment::~FakeWorkerEnvironment() {
  AllEntriesRan();
  for (HANDLE h : handles_) CloseHandle(h);
  CloseHandle(getter_started);
  g_environment = nullptr;
}

void FakeWorkerEnvironment::StartThread(ThreadRecord& record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back(record.name);
  }
  WorkerEnvironment::StartThread(record);
  if (record.handle != nullptr) {
    // The worker never waits on or closes its threads; the test does, to end cleanly.
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), record.handle, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.push_back(copy);
  }
}

ThreadEntry FakeWorkerEnvironment::ThresholdGetterEntry() {
  return [](void* argument) {
    FakeWorkerEnvironment* self = g_environment;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->ran_.push_back(argument == nullptr ? "threshold" : "threshold with an argument");
    self->threshold = self->fetched.load();
    SetEvent(self->getter_started);
  };
}

ThreadEntry FakeWorkerEnvironment::ReceiverEntry() {
  return [](void* argument) {
    FakeWorkerEnvironment* self = g_environment;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->ran_.push_back(argument == nullptr ? "receiver" : "receiver with an argument");
  };
}

ThreadEntry FakeWorkerEnvironment::SenderEntry() {
  return [](void* argument) {
    FakeWorkerEnvironment* self = g_environment;
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The sender is given the stop event that ends its cycle.
    self->ran_.push_back(argument == self->stop_event ? "sender" : "sender without the stop event");
  };
}

bool FakeWorkerEnvironment::AllEntriesRan(DWORD timeout_ms) {
  std::vector<HANDLE> handles;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handles = handles_;
  }
  if (handles.empty()) return true;
  return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                                timeout_ms) < WAIT_OBJECT_0 + handles.size();
}

std::vector<std::string> FakeWorkerEnvironment::started_names() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

std::vector<std::string> FakeWorkerEnvironment::ran_entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ran_;
}

}  // namespace brivo::feedback::testing
