/*
 * Holds the service's single FeedbackFolders, built on first use, and runs the data receiver over
 * it.
 */
#include "feedback/win/service_folders.h"

#include "feedback/win/bpfs_data_receiver.h"
#include "feedback/win/os_facts_win.h"

namespace brivo::feedback {

FeedbackFolders& ServiceFolders() {
  // The function-local static is initialised once, and that initialisation is thread-safe in
  // C++11.
  static FeedbackFolders folders(TheInteractiveUser(), RealFolderApi(),
                                 FolderSettings{IsWindowsXp, EnableLocalAppData});
  return folders;
}

void RunDataReceiver() {
  BPFeedbackServiceDataReceiver receiver(ServiceFolders());
  receiver.Run();
}

}  // namespace brivo::feedback
