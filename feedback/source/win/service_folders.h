#pragma once
// The process-wide feedback folders of the service: the interactive user found through
// explorer.exe, the real file calls, the OS name and the "EnableLocalAppData" setting.
#include "feedback/source/win/feedback_folders.h"

namespace brivo::feedback {

FeedbackFolders& ServiceFolders();

// Reads "EnableLocalAppData" from tvs.cfg at every call.
bool EnableLocalAppData();

}  // namespace brivo::feedback
