// BrivoPlayerFeedbackService: installs itself as a Windows service and runs as that service.
#include "feedback/service/feedback_program.h"

int wmain(int argc, wchar_t** argv) { return brivo::feedback::RunFeedbackServiceProgram(argc, argv); }
