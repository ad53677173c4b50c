// Runs the receiver exactly as the service's receiver thread does, in a console process a test
// can watch and end:
//   feedback_receiver_runner [--create-folders] [--wait-profile-ms N] [--max-seconds N]
// Waits (bounded) for an interactive user, optionally creates the feedback folders as the
// service's worker does, then runs the receiver. Exit codes: 1 port file not writable (from the
// receiver), 2 bind failed, 3 time limit reached, 4 no interactive user found.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "feedback/win/bpfs_data_receiver.h"
#include "feedback/win/feedback_folders_win.h"
#include "feedback/win/os_facts_win.h"
#include "feedback/win/user_data_tree_win.h"

int main(int argc, char** argv) {
  bool create_folders = false;
  unsigned wait_profile_ms = 10000;
  unsigned max_seconds = 120;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--create-folders") == 0) {
      create_folders = true;
    } else if (std::strcmp(argv[i], "--wait-profile-ms") == 0 && i + 1 < argc) {
      wait_profile_ms = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--max-seconds") == 0 && i + 1 < argc) {
      max_seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    }
  }
  // Never outlive the test that started us.
  std::thread([max_seconds] {
    Sleep(max_seconds * 1000);
    std::fflush(stdout);
    ExitProcess(3);
  }).detach();

  using namespace brivo::feedback;
  std::string profile;
  for (unsigned waited = 0;; waited += 100) {
    profile = InteractiveUserProfile();
    if (!profile.empty() || waited >= wait_profile_ms) break;
    Sleep(100);
  }
  std::printf("profile: %s\n", profile.c_str());
  std::fflush(stdout);
  if (profile.empty()) return 4;
  // The service's folders and receiver, made the way the service makes them.
  WinUserDataTree tree(TheInteractiveUser(), RealDataTreeCalls());
  FeedbackFolders folders(TheInteractiveUser(), tree,
                          FolderSettings{IsWindowsXp, EnableLocalAppData}, RealFolderClock());
  if (create_folders && !folders.CreateFeedbackFolders()) {
    std::printf("folders: not created\n");
    std::fflush(stdout);
  }
  BPFeedbackServiceDataReceiver receiver(folders);
  receiver.Run();
  return 2;
}
