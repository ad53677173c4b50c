#pragma once
// The feedback service program: its procedures bound to the process's interactive user, the
// user's folders and files, tvs.cfg, the threshold fetch, the receiver, the analytics endpoint
// and the service manager. The one place where the service's parts are put together.
#include <windows.h>

#include "feedback/core/analytics_settings.h"
#include "feedback/core/report_sender.h"
#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_extraction.h"
#include "feedback/win/bpfs_data_receiver.h"
#include "feedback/win/feedback_folders_win.h"
#include "feedback/win/threshold_fetch.h"

namespace brivo::feedback {

// The process-wide parts, made on first use; the sender's end-to-end probe runs its cycles
// over the same ones.
struct FeedbackServiceParts {
  FeedbackFolders& folders;
  AnalyticsSettings& settings;
  DownloadedThreshold& threshold;
  BPFeedbackServiceDataReceiver& receiver;
  UserDataTree& files;
  AnalyticsPosterFactory posters;
  MachineNames machine;
};
FeedbackServiceParts ServiceParts();

// The "DataSenderThread" body: the sender cycle over the service's parts until the stop event.
void RunDataSender(HANDLE stop_event);

// Runs the program for its command line (install, uninstall, or the service).
int RunFeedbackServiceProgram(int argc, wchar_t** argv);

}  // namespace brivo::feedback
