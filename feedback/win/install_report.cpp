/*
 * Turns failed install steps into lines for standard error. Note records only after Begin, which
 * also forgets earlier lines, so callbacks outside an install leave nothing. SettingNotSaved,
 * NotStarted and OnOperation each build one message and pass it through Note, which adds the
 * common prefix; Tell prints what was collected. ReportedAnalyticsSettings wraps another settings
 * object and reports a failed write with its key, file path and system error.
 */
#include "feedback/win/install_report.h"

#include "feedback/win/analytics_settings.h"
#include "shared/cli/tool_conventions.h"

namespace brivo::feedback {

namespace {

// The text after the switch covers a value the switch does not list.
const char* OperationText(host::ScmOperation op) {
  switch (op) {
    case host::ScmOperation::kCreate:
      return "the service could not be created";
    case host::ScmOperation::kSetDescription:
      return "the service's description could not be set";
    case host::ScmOperation::kReconfigure:
      return "the service could not be reconfigured";
    case host::ScmOperation::kStart:
      return "the service could not be started";
    case host::ScmOperation::kStop:
      return "the running service could not be stopped";
    case host::ScmOperation::kDelete:
      return "the service could not be deleted";
    case host::ScmOperation::kExists:
      return "the service could not be looked up";
  }
  return "a service manager operation failed";
}

// kSucceeded gives an empty string, but OnOperation returns before it would use it.
const char* OutcomeText(host::OperationOutcome outcome) {
  switch (outcome) {
    case host::OperationOutcome::kScmOpenFailed:
      return "the service manager could not be opened";
    case host::OperationOutcome::kServiceOpenFailed:
      return "the service could not be opened";
    case host::OperationOutcome::kCallFailed:
      return "the service manager refused";
    case host::OperationOutcome::kSucceeded:
      break;
  }
  return "";
}

}  // namespace

// Error 5 gives "error 5: " followed by the system's message, or only "error 5" when that message
// is empty.
std::string SystemErrorText(DWORD error) {
  std::string text = "error " + std::to_string(error);
  const std::string message = brivo::cli::WindowsErrorMessage(error);
  if (!message.empty()) text += ": " + message;
  return text;
}

void InstallReport::Begin() {
  armed_ = true;
  lines_.clear();
}

void InstallReport::Note(const std::string& what) {
  if (armed_) lines_.push_back("Feedback Service: -install failed: " + what);
}

void InstallReport::Tell(std::FILE* out) const {
  for (const std::string& line : lines_) std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

// An empty path is named tvs.cfg in the message.
void InstallReport::SettingNotSaved(const char* key, const std::string& path, DWORD error) {
  Note(std::string(key) + " could not be saved in " + (path.empty() ? "tvs.cfg" : path) + ": " +
       SystemErrorText(error));
}

void InstallReport::NotStarted() { Note("the service was installed but could not be started"); }

void InstallReport::OnOperation(host::ScmOperation op, host::OperationOutcome outcome,
                                std::uint32_t error) {
  // Successes and every kExists lookup are skipped, so finding that the service does not exist yet
  // is never told as a failure.
  if (outcome == host::OperationOutcome::kSucceeded || op == host::ScmOperation::kExists) return;
  Note(std::string(OperationText(op)) + ": " + OutcomeText(outcome) + ": " +
       SystemErrorText(error));
}

// The wrapped result comes back unchanged; only a failed write adds a line.
bool ReportedAnalyticsSettings::Write(AnalyticsWrite write) {
  if (settings_.Write(write)) return true;
  const DWORD error = GetLastError();  // before anything else can change it
  report_.SettingNotSaved(AnalyticsSettingKey(write), path_, error);
  return false;
}

}  // namespace brivo::feedback
