/*
 * These tests run Run end to end with a fixed machine name and date. They write dump files into
 * scratch folders and check the printed text, the error text and the exit code. Dump builds a
 * small usage stream with one user agent, one API name and one log text, which most tests reuse,
 * and RunWith captures both output streams. Together the tests cover the pass caps, the printed
 * files and requests, the reason for each refusal, writing into --out, and usage errors.
 */
#include "tools/reportview/report_view.h"

#include <gtest/gtest.h>

#include <sstream>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregation_pass.h"
#include "feedback/testing/sender_test_support.h"
#include "feedback/tavo/tavo.h"

namespace brivo::reportview {
namespace {

using feedback::testing::ReadFile;
using feedback::testing::ScratchDir;
using feedback::testing::WriteFile;

// Fixed names keep the OS and architecture fields independent of the machine that runs the tests.
const feedback::MachineNames kMachine{"Windows 10", "x86_64"};

// One usage record: a version, an agent, one API, and a log text containing "&", which the request
// must escape as "&amp;".
std::string Dump(const char* ua) {
  NativeTavo::UsageStreamWriter w;
  w.item(".tlm.version", 1);
  w.item(".analytics.useragent", ua);
  w.item(".analytics.api", "brivo.display::Bitmap");
  w.item(".analytics.log", "a&b");
  return std::string(reinterpret_cast<const char*>(w.data()), w.size());
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome RunWith(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  // A fixed date keeps the aggregate file names predictable, for example
  // FeedbackData2018-12-06-1.txt.
  const int code = Run(args, kMachine, "2018-12-06", out, err);
  return {code, out.str(), err.str()};
}

// The tool reads as the service's pass does, under its caps: a dump of more new agents than
// one pass keeps gives as many aggregate files as the service would write, not one per agent,
// long texts are cut, and the caps reached are named.
TEST(ReportView, RunsThePassWithItsCaps) {
  NativeTavo::UsageStreamWriter w;
  // This agent is longer than kMaxKeyFieldBytes, so it is cut to that length and counted in "1
  // texts cut".
  const std::string long_agent(3000, 'L');
  // Each record has a distinct agent, so there are 200 more new entries than the pass keeps. The
  // message expected below takes kMaxPassEntries to be 1000.
  for (std::size_t i = 0; i < feedback::kMaxPassEntries + 200; ++i) {
    w.item(".tlm.version", 1);
    w.item(".analytics.useragent",
           i == 0 ? long_agent.c_str() : ("ua " + std::to_string(i)).c_str());
    w.item(".analytics.api", "brivo.display::Bitmap");
  }
  ScratchDir dir;
  WriteFile(dir.File("a"), std::string(reinterpret_cast<const char*>(w.data()), w.size()));
  const Outcome r = RunWith({"--visitor", "11111111-2222-4333-8444-555555555555", dir.File("a")});
  EXPECT_EQ(r.code, 0) << r.err;
  std::size_t files = 0;
  // Each printed aggregate file starts with a "=== FeedbackData" header, so counting the headers
  // counts the files.
  for (std::size_t at = r.out.find("=== FeedbackData"); at != std::string::npos;
       at = r.out.find("=== FeedbackData", at + 1))
    ++files;
  EXPECT_EQ(files, feedback::kMaxPassEntries);
  EXPECT_NE(r.out.find("200 new entries past 1000"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("1 texts cut"), std::string::npos);
  EXPECT_NE(r.out.find("UserAgent=" + std::string(feedback::kMaxKeyFieldBytes, 'L') + "\r\n"),
            std::string::npos);
}

TEST(ReportView, PrintsFilesAndRequests) {
  ScratchDir dir;
  WriteFile(dir.File("a"), Dump("ua"));
  WriteFile(dir.File("b"), Dump("ua"));
  const Outcome r = RunWith({"--arch", "x86", "--visitor", "11111111-2222-4333-8444-555555555555",
                             dir.File("a"), dir.File("b")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("=== FeedbackData2018-12-06-1.txt ===\n# Following"), std::string::npos);
  EXPECT_NE(r.out.find("OS=Windows 10\r\nOSType=x86\r\n"), std::string::npos);
  // Both dumps name the same agent and API, so they merge into one entry with API 4 counted twice.
  EXPECT_NE(r.out.find("APIList=4|2\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("<visitorID>11111111-2222-4333-8444-555555555555</visitorID>"),
            std::string::npos);
  EXPECT_NE(r.out.find("<brivoplayer.list>4</brivoplayer.list><brivoplayer.logs>a&amp;b<"),
            std::string::npos);
  EXPECT_NE(r.out.find("<events>event1=2,event2=2</events>"), std::string::npos);
  // With a fixed visitor id the output is the same every time.
  EXPECT_EQ(RunWith({"--arch", "x86", "--visitor", "11111111-2222-4333-8444-555555555555",
                     dir.File("a"), dir.File("b")})
                .out,
            r.out);
}

TEST(ReportView, RefusedOrBrokenFilesGiveOneAndKeepWhatCameBefore) {
  ScratchDir dir;
  WriteFile(dir.File("good"), Dump("ua"));
  // A trailing 0x7F byte after a complete record makes extraction stop early, yet the record
  // before it still reaches the aggregate as UserAgent=second.
  WriteFile(dir.File("broken"), Dump("second") + "\x7F");
  // "missing" is never written, so it is refused before the pass while the other two files are
  // read.
  const Outcome r = RunWith({dir.File("good"), dir.File("broken"), dir.File("missing")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("broken: stopped early"), std::string::npos);
  EXPECT_NE(r.err.find("missing: refused: No such file"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("UserAgent=second\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("UserAgent=ua\r\n"), std::string::npos);
}

TEST(ReportView, WritesAggregateFilesIntoTheFolder) {
  ScratchDir dir;
  ScratchDir out;
  WriteFile(dir.File("a"), Dump("ua"));
  const Outcome r = RunWith({"--out", out.path(), "--os", "Windows 7", dir.File("a")});
  EXPECT_EQ(r.code, 0);
  const auto content =
      feedback::ParseAggregateText(ReadFile(out.File("FeedbackData2018-12-06-1.txt")));
  EXPECT_EQ(content.outcome, feedback::AggregateReadOutcome::kRead);
  EXPECT_EQ(content.key.OS, "Windows 7");
  EXPECT_EQ(content.counts.api[4], 1);
  EXPECT_NE(r.out.find("wrote " + out.File("FeedbackData2018-12-06-1.txt") + "\n"),
            std::string::npos)
      << r.out;
}

TEST(ReportView, EachRefusalSaysWhy) {
  ScratchDir dir;
  WriteFile(dir.File("empty"), "");
  // One byte more than kMaxReportFileBytes.
  WriteFile(dir.File("huge"), std::string(feedback::kMaxReportFileBytes + 1, '\0'));
  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {dir.File("absent"), "refused: No such file"},
      {dir.path(), "refused: is a folder"},
      {dir.File("empty"), "refused: is empty"},
      {dir.File("huge"), "refused: is larger than the 5253120 bytes"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunWith({c.file});
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_NE(r.err.find(c.file + ": " + c.reason), std::string::npos) << r.err;
  }
}

TEST(ReportView, OutIntoAMissingFolderIsRefusedBeforeAnyWork) {
  ScratchDir dir;
  WriteFile(dir.File("a"), Dump("ua"));
  const Outcome r = RunWith({"--out", dir.File("nowhere"), dir.File("a")});
  // Exit 2 with empty output shows that the --out check comes before any dump is read.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("nowhere: --out needs an existing folder"), std::string::npos) << r.err;
}

TEST(ReportView, HelpAndVersion) {
  const Outcome help = RunWith({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--visitor UUID"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(RunWith({"-h"}).out, help.out);
  EXPECT_EQ(RunWith({"--version"}).code, 0);
}

TEST(ReportView, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--os"}, {"--bogus", "f"}, {"--out", "", "f"}, {"--visitor"}}) {
    const Outcome r = RunWith(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: reportview"), std::string::npos);
  }
  EXPECT_NE(RunWith({"--bogus", "f"}).err.find("unknown option '--bogus'"), std::string::npos);
}

}  // namespace
}  // namespace brivo::reportview
