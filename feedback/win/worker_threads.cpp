#include "feedback/win/worker_threads.h"

namespace brivo::feedback {

DWORD WINAPI CommonThreadStart(void* record) {
  const ThreadRecord& r = *static_cast<const ThreadRecord*>(record);
  r.entry(r.argument);
  return 0;
}

void WinWorkerThreads::Start(WorkerThread thread) {
  const int index = static_cast<int>(thread);
  // Deliberately never freed: the thread may still use it while the process ends.
  auto* record = new ThreadRecord;
  record->entry = entries_[index].entry;
  record->argument = entries_[index].argument;
  record->name = WorkerThreadName(thread);
  records_[index] = record;
  record->handle = CreateThread(nullptr, 0, CommonThreadStart, record, 0, &record->thread_id);
}

}  // namespace brivo::feedback
