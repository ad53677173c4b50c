/*
 * Tests the platform-free rules of the service host: the checkpoint and accepted-controls rules of
 * StatusSequence, which controls lead to a stop, exact matching of the first argument, binary-path
 * quoting, and the fixed settings of the two services.
 */
#include <gtest/gtest.h>

#include "shared/service_host/command_line.h"
#include "shared/service_host/service_identity.h"
#include "shared/service_host/status_sequence.h"

namespace brivo::host {
namespace {

TEST(StatusSequence, OneRunReportsTheDocumentedSequence) {
  // Mask 0x0F is the feedback service's accepted-controls mask.
  StatusSequence seq(0x0F);
  struct Row {
    std::uint32_t state, wait_hint;
    StatusReport expected;
  };
  // The counter gives 1 to the start-pending report and skips running. It then continues with 2
  // and 3 for the two stop-pending reports, while running and stopped get checkpoint 0. Only
  // start-pending reports zero accepted controls.
  const Row rows[] = {
      {kStartPending, 3000, {kStartPending, 0, 1, 3000}},  // nothing accepted yet
      {kRunning, 0, {kRunning, 0x0F, 0, 0}},
      {kStopPending, 0, {kStopPending, 0x0F, 2, 0}},
      {kStopPending, 0, {kStopPending, 0x0F, 3, 0}},  // the handler's second report
      {kStopped, 0, {kStopped, 0x0F, 0, 0}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(seq.Next(row.state, row.wait_hint), row.expected) << row.state;
  }
  EXPECT_EQ(seq.current_state(), kStopped);
}

TEST(StatusSequence, StoppedAndRunningDoNotAdvanceTheCounter) {
  StatusSequence seq(0x01);
  seq.Next(kStartPending, 3000);
  seq.Next(kRunning, 0);
  seq.Next(kStopped, 0);
  // Start-pending used 1, and running and stopped consume nothing, so the next pending report gets
  // 2. Reaching stopped does not reset the counter.
  EXPECT_EQ(seq.Next(kStopPending, 0).checkpoint, 2u);
}

TEST(ActsOnControl, StopAlwaysPreshutdownOnlyWhenAsked) {
  struct Row {
    std::uint32_t control;
    bool preshutdown, acts;
  };
  // Control 1 (stop) always acts, and 15 (preshutdown) acts only when the flag is set. Codes 2 to
  // 6 never act, even with the flag set.
  const Row rows[] = {{1, false, true},  {1, true, true},   {15, true, true}, {15, false, false},
                      {2, true, false},  {3, true, false},  {4, true, false}, {5, true, false},
                      {6, true, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(ActsOnControl(r.control, r.preshutdown), r.acts) << r.control << " " << r.preshutdown;
  }
}

TEST(ClassifyArgument, ExactAndCaseSensitive) {
  struct Row {
    const wchar_t* arg;
    HostCommand command;
  };
  // Only the two exact lowercase spellings are commands. A trailing space, an empty string, a
  // missing dash, another case or a slash all give kOther, and null means no argument.
  const Row rows[] = {{nullptr, HostCommand::kRunService}, {L"-install", HostCommand::kInstall},
                      {L"-uninstall", HostCommand::kUninstall}, {L"-Install", HostCommand::kOther},
                      {L"/install", HostCommand::kOther},      {L"-install ", HostCommand::kOther},
                      {L"", HostCommand::kOther},              {L"install", HostCommand::kOther}};
  for (const Row& r : rows) EXPECT_EQ(ClassifyArgument(r.arg), r.command);
}

TEST(QuotedBinaryPath, QuotesOnceSoSpacesCannotSplitThePath) {
  EXPECT_EQ(QuotedBinaryPath(L"C:\\Program Files\\Brivo\\svc.exe"),
            L"\"C:\\Program Files\\Brivo\\svc.exe\"");
  EXPECT_EQ(QuotedBinaryPath(L"C:\\svc.exe"), L"\"C:\\svc.exe\"");
  // An already-quoted path containing a space is left as it is rather than quoted again.
  EXPECT_EQ(QuotedBinaryPath(L"\"C:\\a b\\svc.exe\""), L"\"C:\\a b\\svc.exe\"");
}

// The two identities must differ in every setting below except the naming pattern: start type,
// mask, preshutdown, stop rule and out-of-memory exit.
TEST(ServiceIdentity, TheTwoProgramsDifferWhereTheyShould) {
  const ServiceIdentity& f = FeedbackServiceIdentity();
  const ServiceIdentity& u = UpdateServiceIdentity();
  EXPECT_EQ(f.service_name, L"VelmontBrivoPlayerFeedbackSvc");
  EXPECT_EQ(f.display_name, L"Velmont Brivo Player Feedback Service");
  EXPECT_EQ(f.start_type, StartType::kAutomatic);
  EXPECT_EQ(f.controls_accepted, 0x0Fu);
  EXPECT_TRUE(f.acts_on_preshutdown);
  EXPECT_EQ(f.stop_rule, StopRule::kStoppedCountsAsSuccess);
  EXPECT_TRUE(f.exit_on_out_of_memory);
  EXPECT_EQ(u.service_name, L"VelmontBrivoPlayerUpdateSvc");
  EXPECT_EQ(u.display_name, L"Velmont Brivo Player Update Service");
  EXPECT_EQ(u.start_type, StartType::kOnDemand);
  EXPECT_EQ(u.controls_accepted, 0x01u);
  EXPECT_FALSE(u.acts_on_preshutdown);
  EXPECT_EQ(u.stop_rule, StopRule::kControlMustSucceed);
  EXPECT_FALSE(u.exit_on_out_of_memory);
}

}  // namespace
}  // namespace brivo::host
