/*
 * Gives the service one process-wide feedback folders object, made on first use, and runs a data
 * receiver over it.
 */
#include "feedback/source/win/service_folders.h"

#include "feedback/source/win/bpfs_data_receiver.h"
#include "feedback/source/win/os_facts_win.h"

namespace brivo::feedback {

FeedbackFolders& ServiceFolders() {
  static FeedbackFolders folders(TheInteractiveUser(), RealFolderApi(),
                                 FolderSettings{IsWindowsXp, EnableLocalAppData});
  return folders;
}

void RunDataReceiver() {
  // Each call makes its own receiver, but every receiver shares the same folders object.
  BPFeedbackServiceDataReceiver receiver(ServiceFolders());
  receiver.Run();
}

}  // namespace brivo::feedback
