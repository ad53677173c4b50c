#include "feedback/win/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>

#include "shared/win32/unique_handle.h"

namespace brivo::feedback {
namespace {

using brivo::win::UniqueHandle;

// Each entry signals the event it is given as its argument.
void SignalArgument(void* event) { SetEvent(static_cast<HANDLE>(event)); }

// Every thread really starts, through the common routine, with its own entry and argument, and
// its record keeps the constant name, the id and the handle from CreateThread.
TEST(WinWorkerThreads, StartsEachThreadWithItsEntryArgumentAndName) {
  UniqueHandle ran[3];
  for (UniqueHandle& event : ran) event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  WinWorkerThreads threads({SignalArgument, ran[0].get()}, {SignalArgument, ran[1].get()},
                           {SignalArgument, ran[2].get()});
  const struct {
    WorkerThread thread;
    const char* name;
  } rows[] = {{WorkerThread::kThresholdGetter, "ThresholdValueGetterThread"},
              {WorkerThread::kReceiver, "DataReceiverThread"},
              {WorkerThread::kSender, "DataSenderThread"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(threads.record(row.thread), nullptr);
    threads.Start(row.thread);
    const int index = static_cast<int>(row.thread);
    ASSERT_EQ(WaitForSingleObject(ran[index].get(), 20000), WAIT_OBJECT_0);
    const ThreadRecord* record = threads.record(row.thread);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, row.name);
    EXPECT_EQ(record->argument, ran[index].get());
    EXPECT_NE(record->thread_id, 0u);
    EXPECT_NE(record->handle, nullptr);
    // The other threads' events stay unsignalled: each thread got its own argument.
    for (int other = index + 1; other < 3; ++other) {
      EXPECT_EQ(WaitForSingleObject(ran[other].get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
  }
}

TEST(CommonThreadStart, RunsTheEntryWithTheRecordsArgumentAndReturnsZero) {
  static int seen = 0;
  int value = 5;
  ThreadRecord record;
  record.entry = [](void* argument) { seen = *static_cast<int*>(argument); };
  record.argument = &value;
  EXPECT_EQ(CommonThreadStart(&record), 0u);
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace brivo::feedback
