// BrivoPlayerFeedbackService: installs itself as a Windows service and runs as that service.
#include "feedback/service/feedback_program.h"
#include "shared/win32/system_library.h"

int wmain(int argc, wchar_t** argv) {
  // Before anything loads a library: a DLL planted beside the program must never be picked up.
  brivo::win::SearchSystemFolderOnly();
  return brivo::feedback::RunFeedbackServiceProgram(argc, argv);
}
