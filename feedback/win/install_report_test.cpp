// What a failed "-install" says on standard error: one line per failed step, with the system's
// reason; nothing when it succeeded.
#include "feedback/win/install_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivo::feedback {
namespace {

// Settings whose writes fail with a chosen system error, as tvs.cfg's saving does when its
// folder is missing.
class FailingSettings : public AnalyticsSettings {
 public:
  AnalyticsValues Read() override { return {}; }
  bool Write(AnalyticsWrite write) override {
    writes.push_back(write);
    if (error == 0) return true;
    SetLastError(error);
    return false;
  }
  DWORD error = 0;
  std::vector<AnalyticsWrite> writes;
};

std::string Told(const InstallReport& report) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "(no temporary file)";
  report.Tell(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST(InstallReport, AFailedSettingsWriteSaysWhichKeyWhereAndWhy) {
  InstallReport report;
  report.Begin();
  FailingSettings inner;
  ReportedAnalyticsSettings settings(inner, report,
                                     "C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg");
  inner.error = ERROR_PATH_NOT_FOUND;
  EXPECT_FALSE(settings.Write(AnalyticsWrite::kOptIn));
  EXPECT_FALSE(settings.Write(AnalyticsWrite::kNewThrottle));
  inner.error = 0;
  EXPECT_TRUE(settings.Write(AnalyticsWrite::kEnable));  // a write that works says nothing
  ASSERT_EQ(report.lines().size(), 2u);
  const std::string expected =
      "Feedback Service: -install failed: AnalyticsUserChoice could not be saved in "
      "C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg: error 3";
  EXPECT_TRUE(report.lines()[0].starts_with(expected)) << report.lines()[0];
  EXPECT_NE(report.lines()[1].find("AnalyticsThrottleValue could not be saved"), std::string::npos)
      << report.lines()[1];
  EXPECT_EQ(Told(report), report.lines()[0] + "\n" + report.lines()[1] + "\n");
}

TEST(InstallReport, FailedServiceManagerStepsAreToldWithTheSystemsReason) {
  InstallReport report;
  // Before Begin (the service's own run, an uninstall) nothing is noted.
  report.OnOperation(host::ScmOperation::kCreate, host::OperationOutcome::kCallFailed, 5);
  EXPECT_TRUE(report.lines().empty());
  report.Begin();
  // Asking whether the service exists is no step that can fail; a success says nothing.
  report.OnOperation(host::ScmOperation::kExists, host::OperationOutcome::kServiceOpenFailed,
                     ERROR_SERVICE_DOES_NOT_EXIST);
  report.OnOperation(host::ScmOperation::kStop, host::OperationOutcome::kSucceeded, 0);
  EXPECT_TRUE(report.lines().empty());
  EXPECT_EQ(Told(report), "");
  report.OnOperation(host::ScmOperation::kCreate, host::OperationOutcome::kScmOpenFailed,
                     ERROR_ACCESS_DENIED);
  report.NotStarted();
  ASSERT_EQ(report.lines().size(), 2u);
  EXPECT_TRUE(report.lines()[0].starts_with(
      "Feedback Service: -install failed: the service could not be created: the service "
      "manager could not be opened: error 5"))
      << report.lines()[0];
  EXPECT_EQ(report.lines()[1],
            "Feedback Service: -install failed: the service was installed but could not be "
            "started");
  // A new install forgets the last one's.
  report.Begin();
  EXPECT_TRUE(report.lines().empty());
}

TEST(SystemErrorText, TheNumberAndTheSystemsMessage) {
  const std::string text = SystemErrorText(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(text.starts_with("error 5: ")) << text;
  EXPECT_GT(text.size(), std::string("error 5: ").size());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(SystemErrorText(0xDEADBEEF).rfind("error 3735928559", 0), 0u);
}

}  // namespace
}  // namespace brivo::feedback
