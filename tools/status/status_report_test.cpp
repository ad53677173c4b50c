/*
 * Tests DescribeMachine from a baseline machine that should raise nothing. Table rows each change
 * that baseline in one place and check that exactly one expected problem appears, both in the list
 * and as a "!" line in the text. A second table checks which reason the feedback verdict gives.
 * FormatFileTimeUtc is checked at the FILETIME epoch and at one later instant.
 */
#include "tools/status/status_report.h"

#include <gtest/gtest.h>

#include <functional>

namespace brivo::status {
namespace {

// Both services installed as -install leaves them, the feedback service collecting.
MachineStatus Consistent() {
  MachineStatus m;
  // The values follow ServiceFacts field order: name, installed, open_error, state, running,
  // start_type, binary_path, program, program_exists, exit_code, service_exit_code.
  m.update_service = {"VelmontBrivoPlayerUpdateSvc",
                      true,
                      "",
                      "stopped",
                      false,
                      "on demand",
                      "C:\\u.exe",
                      "C:\\u.exe",
                      true,
                      "0 (done)",
                      0};
  m.feedback_service = {"VelmontBrivoPlayerFeedbackSvc",
                        true,
                        "",
                        "running",
                        true,
                        "automatic",
                        "C:\\f.exe",
                        "C:\\f.exe",
                        true,
                        "0 (done)",
                        0};
  // Six values fill name through program_exists; enabled keeps its default of true.
  m.task = {"Velmont Brivo Player Updater", true, "", "C:\\u.exe", "", true};
  // Sets key_exists true, last_check 0 (never checked), no local time, frequency 1 and 0 attempts.
  m.update_state = {"SOFTWARE\\Tessaline\\BrivoPlayerSAU", true, 0, "", 1, 0};
  m.config.path = "C:\\tvs.cfg";
  m.config.read = ConfigRead::kRead;
  // Rows below change entries by position: values[1] is consent and values[2] is the throttle.
  m.config.values = {{"SilentAutoUpdateEnable", "1"},
                     {"AnalyticsUserChoice", "1"},
                     {"AnalyticsThrottleValue", "42"}};
  m.install_log = {"C:\\log", true, "", 2, {"a", "b"}, {}};
  // Sets the folder and port file as present, 1 dated folder, 3 dumps, 1 aggregate file and 0
  // sent, which gives "3 waiting in 1 dated folder(s)".
  m.feedback_data = {"C:\\p", true, true, "FeedbackServicePort=5000", 1, 3, 1, 0};
  return m;
}

TEST(StatusReport, AConsistentMachineHasNothingToReport) {
  const StatusReport r = DescribeMachine(Consistent());
  EXPECT_TRUE(r.inconsistencies.empty()) << r.text;
  // The spaces are the label padding to 14 columns.
  EXPECT_NE(r.text.find("collecting    yes"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("update mode   silent"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("verbose log   off (turn on: tvscfg set SilentAutoUpdateVerboseLogging 1)"),
            std::string::npos);
  EXPECT_NE(r.text.find("last check    never"), std::string::npos);
  EXPECT_NE(r.text.find("runs          C:\\u.exe\n  enabled       yes\n"), std::string::npos);
  EXPECT_NE(r.text.find("3 waiting in 1 dated folder(s)"), std::string::npos);
}

TEST(StatusReport, OneRowPerInconsistency) {
  struct Row {
    const char* what;
    std::function<void(MachineStatus&)> change;
    const char* reported;
  };
  const Row rows[] = {
      {"task program gone", [](MachineStatus& m) { m.task.program_exists = false; },
       "the hourly task runs C:\\u.exe, which does not exist"},
      {"task disabled", [](MachineStatus& m) { m.task.enabled = false; },
       "the hourly task is disabled"},
      {"task without service",
       [](MachineStatus& m) {
         // With the service not installed, a missing state key raises nothing, so the task
         // mismatch stays the only problem.
         m.update_service.installed = false;
         m.update_state.key_exists = false;
       },
       "the hourly task exists but the update service is not installed"},
      {"service without task", [](MachineStatus& m) { m.task.exists = false; },
       "its hourly task is missing"},
      {"task unreadable",
       [](MachineStatus& m) { m.task.read_error = "0x80070005 (Access is denied.)"; },
       "the task cannot be read: 0x80070005"},
      {"service program gone", [](MachineStatus& m) { m.feedback_service.program_exists = false; },
       "VelmontBrivoPlayerFeedbackSvc: its program C:\\f.exe does not exist"},
      {"service unreadable",
       [](MachineStatus& m) { m.update_service.open_error = "5 (Access is denied.)"; },
       "VelmontBrivoPlayerUpdateSvc: cannot be read: 5"},
      {"state key gone", [](MachineStatus& m) { m.update_state.key_exists = false; },
       "its state key is missing"},
      {"frequency out of range", [](MachineStatus& m) { m.update_state.check_frequency = 9; },
       "CheckFrequency is 9"},
      {"settings UTF-16", [](MachineStatus& m) { m.config.read = ConfigRead::kUtf16; },
       "tvs.cfg is UTF-16"},
      {"settings unreadable",
       [](MachineStatus& m) {
         m.config.read = ConfigRead::kUnreadable;
         m.config.read_error = "5 (x)";
       },
       "tvs.cfg cannot be read: 5 (x)"},
      {"log damaged",
       [](MachineStatus& m) { m.install_log.problems = {"line 3: not an install-log entry"}; },
       "install log: line 3: not an install-log entry"},
      {"log unreadable", [](MachineStatus& m) { m.install_log.read_error = "32 (in use)"; },
       "the install log cannot be read: 32 (in use)"},
      {"stale port file", [](MachineStatus& m) { m.feedback_service.running = false; },
       "the port file is there but the feedback service is not running"},
      {"collecting without consent", [](MachineStatus& m) { m.config.values[1].second = "0"; },
       "collects although the user has not consented"},
  };
  // Each row starts from a fresh copy, so changes never pile up.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MachineStatus m = Consistent();
    row.change(m);
    const StatusReport r = DescribeMachine(m);
    // ASSERT stops the row here, so inconsistencies[0] below is always valid.
    ASSERT_EQ(r.inconsistencies.size(), 1u) << r.text;
    EXPECT_NE(r.inconsistencies[0].find(row.reported), std::string::npos) << r.inconsistencies[0];
    // Checks the inline copy inside its section, indented and marked.
    EXPECT_NE(r.text.find("  ! " + r.inconsistencies[0]), std::string::npos);
  }
}

TEST(StatusReport, TheDecisionSaysWhyNot) {
  struct Row {
    std::function<void(MachineStatus&)> change;
    const char* verdict;
  };
  const Row rows[] = {
      {[](MachineStatus& m) {
         // This table checks only the verdict line; any problems the change also raises are not
         // asserted.
         m.config.values.push_back({"DisableAnalytics", "1"});
         m.feedback_service.running = false;
       },
       "no: DisableAnalytics"},
      {[](MachineStatus& m) { m.config.values[2].second = "0"; }, "no: no throttle value"},
      {[](MachineStatus& m) {
         m.feedback_service.running = false;
         // Both facts are cleared, so the verdict reaches "not running" with no port file present.
         m.feedback_data.port_file_exists = false;
       },
       "no: the service is not running"},
      {[](MachineStatus& m) { m.feedback_data.port_file_exists = false; },
       "not yet: the service runs"},
  };
  for (const Row& row : rows) {
    MachineStatus m = Consistent();
    row.change(m);
    const StatusReport r = DescribeMachine(m);
    EXPECT_NE(r.text.find(std::string("collecting    ") + row.verdict), std::string::npos)
        << r.text;
  }
}

TEST(StatusReport, FileTimesInUtc) {
  // FILETIME 0 is 1601, so the seconds are negative and the borrow-a-day path is exercised.
  EXPECT_EQ(FormatFileTimeUtc(0), "1601-01-01 00:00:00 UTC");
  // 2021-03-05 07:08:09 UTC.
  EXPECT_EQ(FormatFileTimeUtc(132594016890000000ULL), "2021-03-05 07:08:09 UTC");
}

}  // namespace
}  // namespace brivo::status
