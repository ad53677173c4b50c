#include "feedback/service/feedback_program.h"

#include "feedback/core/data_sender.h"
#include "feedback/core/deployment.h"
#include "feedback/core/feedback_procedures.h"
#include "feedback/win/analytics_poster.h"
#include "feedback/win/analytics_settings.h"
#include "feedback/win/install_report.h"
#include "feedback/win/interactive_user.h"
#include "feedback/win/os_facts_win.h"
#include "feedback/win/user_data_tree_win.h"
#include "shared/service_host/win/installer_service_control.h"
#include "feedback/win/stop_event.h"
#include "feedback/win/worker_threads.h"
#include "shared/service_host/win/service_program.h"
#include "shared/settings/config_store.h"

namespace brivo::feedback {

namespace {

// The user's data tree: the one way to the user's files, for the folders, the receiver and the
// sender alike.
WinUserDataTree& Tree() {
  static WinUserDataTree tree(TheInteractiveUser(), RealDataTreeCalls());
  return tree;
}

FeedbackFolders& Folders() {
  static FeedbackFolders folders(TheInteractiveUser(), Tree(),
                                 FolderSettings{IsWindowsXp, EnableLocalAppData},
                                 RealFolderClock());
  return folders;
}

BPFeedbackServiceDataReceiver& Receiver() {
  static BPFeedbackServiceDataReceiver receiver(Folders());
  return receiver;
}

TvsAnalyticsSettings& Settings() {
  static TvsAnalyticsSettings settings;
  return settings;
}

DownloadedThreshold& Threshold() {
  static DownloadedThreshold threshold;
  return threshold;
}

void RunWork(HANDLE stop_event) {
  // The sender's entry gets the stop event; the others need nothing.
  WinWorkerThreads threads(
      {[](void* argument) { ThresholdValueGetterThread(argument); }, nullptr},
      {[](void*) { Receiver().Run(); }, nullptr},
      {[](void* stop) { RunDataSender(static_cast<HANDLE>(stop)); }, stop_event});
  EventStopSignal stop(stop_event);
  RunFeedbackWork({Settings(), Threshold(), Folders(), threads, stop});
}

}  // namespace

FeedbackServiceParts ServiceParts() {
  return {Folders(),
          Settings(),
          Threshold(),
          Receiver(),
          Tree(),
          HttpsAnalyticsPosters(AnalyticsHost(), AnalyticsPath()),
          {OsVersionName(), OsArchitectureName()}};
}

void RunDataSender(HANDLE stop_event) {
  FeedbackServiceParts parts = ServiceParts();
  StopAwareSenderClock clock(stop_event);
  EventStopSignal stop(stop_event);
  RandomVisitorIds ids;
  host::InstallerServiceControl service;  // the process's own, through the manager
  BPFSDataSender sender({parts.files, clock, ids, std::move(parts.posters), parts.folders,
                         parts.settings, parts.threshold, parts.receiver, service, stop},
                        std::move(parts.machine));
  sender.Run();
}

int RunFeedbackServiceProgram(int argc, wchar_t** argv) {
  host::ServiceProgram program;
  program.identity = &host::FeedbackServiceIdentity();
  // The service manager's failures reach the report through the host's step log.
  static InstallReport report;
  program.step_log = &report;
  program.install = [](host::ServiceInstaller& installer) {
    report.Begin();
    host::InstallerServiceControl service(installer);
    ReportedAnalyticsSettings settings(Settings(), report, SASM::ConfigurationFilePath());
    const bool installed = InstallFeedbackService(service, Folders(), settings);
    // Started here rather than by the host, so that a failed start is told as well.
    if (installed && !installer.Start()) report.NotStarted();
    report.Tell(stderr);
    return installed;
  };
  program.uninstall = [](host::ServiceInstaller& installer) {
    host::InstallerServiceControl service(installer);
    return UninstallFeedbackService(service, Folders(), Settings());
  };
  program.start_after_install = false;  // the install procedure above starts it
  program.run_work = RunWork;
  // The collection threads are never joined: the process ends as soon as the service stopped.
  program.end_process = host::EndProcessNow;
  host::RunServiceProgram(program, argc, argv);
  return 0;  // install, uninstall and start results never reach the exit code
}

}  // namespace brivo::feedback
