#pragma once
// What a failed "-install" says on standard error. The entry point keeps its exit code (0:
// installers may rely on it), so without these lines a failure (tvs.cfg not writable, the
// service manager refusing) would leave the service registered and never started, silently.
// Each failed step is one line: what failed, and the system's reason.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "feedback/core/analytics_settings.h"
#include "shared/service_host/step_log.h"

namespace brivo::feedback {

// "error <n>: <the system's message>", or "error <n>" when the system has no text for it.
std::string SystemErrorText(DWORD error);

class InstallReport : public host::IHostStepLog {
 public:
  // From now on failures are noted; what was noted before is forgotten.
  void Begin();
  // The lines noted, each beginning "Feedback Service: -install failed: ".
  const std::vector<std::string>& lines() const { return lines_; }
  // Writes every line noted to `out` (standard error); nothing when nothing failed.
  void Tell(std::FILE* out) const;

  // A setting of tvs.cfg (at `path`) could not be saved, for `error`.
  void SettingNotSaved(const char* key, const std::string& path, DWORD error);
  // The service could not be started after it was installed.
  void NotStarted();

  void OnEntry(std::wstring_view, std::optional<std::wstring_view>) override {}
  // Failed service manager operations; whether the service exists is a question, not a step.
  void OnOperation(host::ScmOperation op, host::OperationOutcome outcome,
                   std::uint32_t error) override;
  void OnStep(host::HostStep, std::uint32_t) override {}

 private:
  void Note(const std::string& what);
  bool armed_ = false;
  std::vector<std::string> lines_;
};

// The analytics settings as install writes them, noting each write that fails with its key, the
// file and the system's reason.
class ReportedAnalyticsSettings : public AnalyticsSettings {
 public:
  ReportedAnalyticsSettings(AnalyticsSettings& settings, InstallReport& report, std::string path)
      : settings_(settings), report_(report), path_(std::move(path)) {}
  AnalyticsValues Read() override { return settings_.Read(); }
  bool Write(AnalyticsWrite write) override;

 private:
  AnalyticsSettings& settings_;
  InstallReport& report_;
  std::string path_;
};

}  // namespace brivo::feedback
