#pragma once
// What the feedback folders take from the system: the clocks they are dated and housekept by,
// and the tvs.cfg setting that moves them to the local application data.
#include "feedback/core/feedback_folders.h"

namespace brivo::feedback {

// GetSystemTimeAsFileTime and GetLocalTime.
FolderClock& RealFolderClock();

// Reads "EnableLocalAppData" from tvs.cfg at every call.
bool EnableLocalAppData();

}  // namespace brivo::feedback
