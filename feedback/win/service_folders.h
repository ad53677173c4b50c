#pragma once
// The process-wide feedback folders of the service: the interactive user found through
// explorer.exe, the real file calls, the OS name and the "EnableLocalAppData" setting.
#include "feedback/win/feedback_folders.h"

namespace brivo::feedback {

FeedbackFolders& ServiceFolders();

// The operations of the service's folders by their own names, for the worker and the sender.
inline std::string UserPlayerFolder(std::string_view relative = {}) {
  return ServiceFolders().UserPlayerFolder(relative);
}
inline bool CreateFeedbackFolders() { return ServiceFolders().CreateFeedbackFolders(); }
inline std::string TodayDumpFolder() { return ServiceFolders().TodayDumpFolder(); }
inline std::vector<std::string> ListPendingDumps(const std::string& intermediate_folder) {
  return ServiceFolders().ListPendingDumps(intermediate_folder);
}
inline void HousekeepFeedbackData() { ServiceFolders().HousekeepFeedbackData(); }
inline std::vector<std::string> ListAggregateFiles() {
  return ServiceFolders().ListAggregateFiles();
}
inline void RemoveFeedbackData() { ServiceFolders().RemoveFeedbackData(); }
inline void RemovePortFile() { ServiceFolders().RemovePortFile(); }

// The "DataReceiverThread" body: runs the receiver over the service's folders; returns only
// when the server cannot be bound.
void RunDataReceiver();

// Reads "EnableLocalAppData" from tvs.cfg at every call.
bool EnableLocalAppData();

}  // namespace brivo::feedback
