#pragma once
// The worker's threads as the service starts them: one record per thread, never freed, and every
// thread entering through the common start routine.
#include <windows.h>

#include "feedback/core/feedback_ports.h"

namespace brivo::feedback {

// A worker thread's entry routine and its argument.
using ThreadEntry = void (*)(void* argument);

// One per worker thread. Never freed: the thread may still be running when the process ends.
struct ThreadRecord {
  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  DWORD thread_id = 0;      // filled in by CreateThread
  HANDLE handle = nullptr;  // filled in by CreateThread; never waited on or closed
  const char* name = "";
};

// Every worker thread starts here: runs the record's entry with its argument, returns 0.
DWORD WINAPI CommonThreadStart(void* record);

class WinWorkerThreads : public WorkerThreads {
 public:
  struct Entry {
    ThreadEntry entry = nullptr;
    void* argument = nullptr;
  };
  WinWorkerThreads(Entry threshold_getter, Entry receiver, Entry sender)
      : entries_{threshold_getter, receiver, sender} {}

  // A new record for the thread, started through CommonThreadStart. A failure is not
  // reported: the record keeps a null handle.
  void Start(WorkerThread thread) override;

  // The record of the thread's last start; null before.
  const ThreadRecord* record(WorkerThread thread) const {
    return records_[static_cast<int>(thread)];
  }

 private:
  Entry entries_[3];
  ThreadRecord* records_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace brivo::feedback
