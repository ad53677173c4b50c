#include "feedback/core/aggregation_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregation_pass.h"
#include "feedback/core/feedback_paths.h"
#include "feedback/core/native_user_data_tree.h"
#include "feedback/testing/sender_test_support.h"
#include "feedback/tavo/tavo.h"

namespace brivo::feedback {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// The process ending in the middle of a file call (a stop, or an allocation that fails).
struct SimulatedCrash {};

// Native files whose k-th call (counted from 1 over every open, create, write, close, rename
// and delete) either ends the pass there (kCrash) or fails once (kFail; reads are never failed,
// that is a dump the extraction refuses). The calls after a crash never run, as in a process
// that ended.
class StepFiles : public NativeUserDataTree {
 public:
  enum Mode { kCrash, kFail };
  StepFiles(Mode mode, int at) : mode_(mode), at_(at) {}
  int steps() const { return steps_; }
  bool hit() const { return hit_; }

  std::unique_ptr<DataFileReader> OpenRead(const std::string& path, OpenStatus& status) override {
    if (Step(true)) {
      status = OpenStatus::kFailed;
      return nullptr;
    }
    return NativeUserDataTree::OpenRead(path, status);
  }
  using NativeUserDataTree::CreateNew;
  std::unique_ptr<DataFileWriter> CreateNew(const std::string& path, OpenStatus& status,
                                            NewFile kind) override {
    if (Step()) {
      status = OpenStatus::kFailed;
      return nullptr;
    }
    return Wrap(NativeUserDataTree::CreateNew(path, status, kind));
  }
  bool Replace(const std::string& from, const std::string& to) override {
    return !Step() && NativeUserDataTree::Replace(from, to);
  }
  bool Delete(const std::string& path) override {
    if (Step()) return !fs::exists(fs::symlink_status(path));
    return NativeUserDataTree::Delete(path);
  }

 private:
  class StepWriter : public DataFileWriter {
   public:
    StepWriter(StepFiles& owner, std::unique_ptr<DataFileWriter> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    bool Append(const char* bytes, std::size_t size) override {
      if (owner_.Step()) {
        inner_->Append(bytes, size / 2);  // a failed write may leave part of it
        return false;
      }
      return inner_->Append(bytes, size);
    }
    bool Close() override {
      const bool failed = owner_.Step();
      return inner_->Close() && !failed;
    }

   private:
    StepFiles& owner_;
    std::unique_ptr<DataFileWriter> inner_;
  };

  std::unique_ptr<DataFileWriter> Wrap(std::unique_ptr<DataFileWriter> w) {
    if (!w) return w;
    return std::make_unique<StepWriter>(*this, std::move(w));
  }
  // True when this call is to fail.
  bool Step(bool read = false) {
    if (++steps_ != at_) return false;
    if (mode_ == kCrash) {
      hit_ = true;
      throw SimulatedCrash{};
    }
    hit_ = !read;
    return !read;
  }

  Mode mode_;
  int at_;
  int steps_ = 0;
  bool hit_ = false;
};

// A day's dumps in FeedbackData\Intermediate, an aggregate file of an earlier pass beside them;
// what each user agent must add up to once every report is counted exactly once.
class CommitFixture {
 public:
  CommitFixture() {
    fs::create_directories(Day());
    WriteFile(Day() + "/1", Reports({"a"}));
    WriteFile(Day() + "/2", Reports({"a", "b"}));
    WriteFile(Day() + "/3", Reports({"b", "b", "c"}));
    UsageKey earlier;
    earlier.UserAgent = "earlier";
    UsageCounts counts;
    counts.api[4] = 1;
    WriteFile(Folder() + "/FeedbackData2018-12-06-1.txt", FormatAggregateFile(earlier, counts));
  }
  static std::map<std::string, int> Expected() {
    return {{"earlier", 1}, {"a", 2}, {"b", 3}, {"c", 1}};
  }

  std::string Folder() const { return dir_.File("FeedbackData"); }
  std::string Day() const { return Folder() + "/Intermediate/05-12-2018"; }

  // The ready dumps as the listing gives them.
  std::vector<std::string> Dumps() const {
    std::vector<std::string> dumps;
    for (const auto& f : fs::directory_iterator(Day())) dumps.push_back(f.path().string());
    std::sort(dumps.begin(), dumps.end());
    return dumps;
  }

  AggregationSummary Pass(UserDataTree& files) {
    static const ApiNameMap api;
    UsageReportExtractor extractor(api, {"Windows 10", "x64"});
    UsageAggregate aggregate;
    return RunAggregationPass(files, extractor, aggregate, Dumps(), Folder(), "2018-12-06");
  }
  // A pass that may crash; true when it did.
  bool CrashingPass(StepFiles& files) {
    try {
      Pass(files);
    } catch (const SimulatedCrash&) {
      return true;
    }
    return false;
  }

  // Bitmap calls per user agent over every aggregate file (what delivery would send).
  std::map<std::string, int> Counted() const {
    std::map<std::string, int> counted;
    for (const auto& f : fs::directory_iterator(Folder())) {
      const std::string name = f.path().filename().string();
      if (!IsAggregateFileName(name)) continue;
      const AggregateFileContent c = ParseAggregateText(ReadFile(f.path().string()));
      EXPECT_EQ(c.outcome, AggregateReadOutcome::kRead) << name;
      counted[c.key.UserAgent] += c.counts.api[4];
    }
    return counted;
  }
  std::vector<std::string> PassFiles() const {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(Folder())) {
      if (IsPassFileName(f.path().filename().string())) names.push_back(f.path().filename().string());
    }
    return names;
  }

  static std::string Reports(const std::vector<const char*>& agents) {
    NativeTavo::UsageStreamWriter w;
    for (const char* ua : agents) {
      w.item(".tlm.version", 1);
      w.item(".analytics.useragent", ua);
      w.item(".analytics.api", "brivo.display::Bitmap");
    }
    return std::string(reinterpret_cast<const char*>(w.data()), w.size());
  }

 private:
  ScratchDir dir_;
};

// What every interrupted pass must come to after the passes that follow it.
void ExpectEachReportOnce(const CommitFixture& f) {
  EXPECT_EQ(f.Counted(), CommitFixture::Expected());
  EXPECT_TRUE(f.Dumps().empty());
  EXPECT_EQ(f.PassFiles(), std::vector<std::string>{});
}

// The calls a whole pass makes on the fixture.
int StepsOfAWholePass() {
  CommitFixture f;
  StepFiles files(StepFiles::kCrash, 0);
  f.Pass(files);
  return files.steps();
}

// The stop while the second dump is read, after the first was: nothing is deleted or written
// yet, and the next pass counts every report once.
TEST(AggregationCommit, AStopAfterSomeDumpsAreReadLosesNoReport) {
  class StopAtDump : public NativeUserDataTree {
   public:
    std::string at;
    std::unique_ptr<DataFileReader> OpenRead(const std::string& path, OpenStatus& status) override {
      if (path == at) throw SimulatedCrash{};
      return NativeUserDataTree::OpenRead(path, status);
    }
  };
  CommitFixture f;
  StopAtDump files;
  files.at = f.Dumps()[1];
  ApiNameMap api;
  UsageReportExtractor extractor(api, {"Windows 10", "x64"});
  UsageAggregate aggregate;
  EXPECT_THROW(RunAggregationPass(files, extractor, aggregate, f.Dumps(), f.Folder(), "2018-12-06"),
               SimulatedCrash);
  EXPECT_EQ(f.Dumps().size(), 3u);
  EXPECT_EQ(f.Counted(), (std::map<std::string, int>{{"earlier", 1}}));
  NativeUserDataTree healthy;
  const AggregationSummary s = f.Pass(healthy);
  EXPECT_TRUE(s.committed);
  EXPECT_EQ(s.written, 3);
  ExpectEachReportOnce(f);
}

// A crash at each call of a pass, then a pass that runs through: each report counted once.
TEST(AggregationCommit, ACrashAtAnyStepThenARecoveryPassCountsEachReportOnce) {
  const int steps = StepsOfAWholePass();
  ASSERT_GT(steps, 20);
  for (int k = 1; k <= steps + 1; ++k) {
    SCOPED_TRACE("crash at step " + std::to_string(k));
    CommitFixture f;
    StepFiles files(StepFiles::kCrash, k);
    EXPECT_EQ(f.CrashingPass(files), k <= steps);
    NativeUserDataTree healthy;
    f.Pass(healthy);
    ExpectEachReportOnce(f);
  }
}

// The recovery can be cut short too, at any of its own calls (what the pass does after it is a
// pass as in the table above).
TEST(AggregationCommit, ACrashDuringTheRecoveryIsRecoveredToo) {
  const int steps = StepsOfAWholePass();
  for (int k = 1; k <= steps; ++k) {
    int recovery_steps = 0;
    {
      CommitFixture f;
      StepFiles first(StepFiles::kCrash, k);
      ASSERT_TRUE(f.CrashingPass(first));
      StepFiles counter(StepFiles::kCrash, 0);
      FinishInterruptedCommit(counter, f.Folder());
      recovery_steps = counter.steps();
    }
    for (int j = 1; j <= recovery_steps; ++j) {
      SCOPED_TRACE("crash at step " + std::to_string(k) + ", then at " + std::to_string(j));
      CommitFixture f;
      StepFiles first(StepFiles::kCrash, k);
      ASSERT_TRUE(f.CrashingPass(first));
      StepFiles second(StepFiles::kCrash, j);
      EXPECT_TRUE(f.CrashingPass(second));
      NativeUserDataTree healthy;
      f.Pass(healthy);
      ExpectEachReportOnce(f);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Temporaries of a pass that never wrote its record go, even when their clean-up is itself cut
// short at any step (the next pass may have fewer entries, so it would not overwrite them all).
TEST(AggregationCommit, StaleTemporariesGoEvenAfterAnInterruptedCleanUp) {
  for (int j = 1;; ++j) {
    SCOPED_TRACE("crash at step " + std::to_string(j));
    CommitFixture f;
    for (std::size_t i = 1; i <= 3; ++i) WriteFile(f.Folder() + "/" + PassTempName(i), "stale");
    StepFiles first(StepFiles::kCrash, j);
    bool crashed = true;
    try {
      FinishInterruptedCommit(first, f.Folder());
      crashed = false;
    } catch (const SimulatedCrash&) {
    }
    NativeUserDataTree healthy;
    EXPECT_TRUE(FinishInterruptedCommit(healthy, f.Folder()));
    EXPECT_EQ(f.PassFiles(), std::vector<std::string>{});
    if (!crashed || ::testing::Test::HasFailure()) break;
  }
}

// A call that fails (a full disk, a file held open) at each step: the pass writes all or
// nothing, and a later pass finishes or redoes it.
TEST(AggregationCommit, AFailedCallAtAnyStepKeepsEveryReportOnce) {
  const int steps = StepsOfAWholePass();
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + " fails");
    CommitFixture f;
    StepFiles files(StepFiles::kFail, k);
    const AggregationSummary s = f.Pass(files);
    if (files.hit() && !s.committed) {
      // Nothing written: every dump still there, no file of the pass left.
      EXPECT_EQ(f.Dumps().size(), 3u);
      EXPECT_EQ(f.Counted(), (std::map<std::string, int>{{"earlier", 1}}));
      EXPECT_EQ(f.PassFiles(), std::vector<std::string>{});
    }
    NativeUserDataTree healthy;
    f.Pass(healthy);
    ExpectEachReportOnce(f);
  }
}

// While a committed pass cannot be finished (a dump that cannot be deleted), later passes read
// no dump: each of them is in an aggregate file already.
TEST(AggregationCommit, AnUnfinishedCommitHoldsUpTheNextPasses) {
  class Undeletable : public NativeUserDataTree {
   public:
    std::string keep;
    bool Delete(const std::string& path) override {
      return path != keep && NativeUserDataTree::Delete(path);
    }
  };
  CommitFixture f;
  Undeletable files;
  files.keep = f.Dumps()[1];
  const AggregationSummary first = f.Pass(files);
  EXPECT_TRUE(first.committed);
  EXPECT_EQ(f.Counted(), CommitFixture::Expected());
  const AggregationSummary second = f.Pass(files);
  EXPECT_TRUE(second.held_up);
  EXPECT_EQ(second.extracted, 0);
  EXPECT_EQ(f.Counted(), CommitFixture::Expected());
  NativeUserDataTree healthy;
  f.Pass(healthy);
  ExpectEachReportOnce(f);
}

// A rename of the record that reports failure but took place, and a record that cannot then be
// deleted: the pass cannot tell it did not commit, so it goes on as committed.
TEST(AggregationCommit, ARecordThatMayBeInPlaceCountsAsCommitted) {
  class RenamedAnyway : public NativeUserDataTree {
   public:
    bool Replace(const std::string& from, const std::string& to) override {
      const bool ok = NativeUserDataTree::Replace(from, to);
      return ok && !IsRecord(to);
    }
    bool Delete(const std::string& path) override {
      return !IsRecord(path) && NativeUserDataTree::Delete(path);
    }
    static bool IsRecord(const std::string& path) {
      return fs::path(path).filename() == std::string(kCommitRecordName);
    }
  };
  CommitFixture f;
  RenamedAnyway files;
  EXPECT_TRUE(f.Pass(files).committed);
  NativeUserDataTree healthy;
  f.Pass(healthy);
  ExpectEachReportOnce(f);
}

// Every name of the day taken: the pass writes nothing and keeps its dumps; once names are free
// again they are counted.
TEST(AggregationCommit, ADayWithEveryNameTakenKeepsItsDumps) {
  class AllNamesTaken : public NativeUserDataTree {
   public:
    int probes = 0;
    std::unique_ptr<DataFileReader> OpenRead(const std::string& path, OpenStatus& status) override {
      if (path.find("FeedbackData2018") != std::string::npos) {
        ++probes;
        status = OpenStatus::kOk;  // taken
        return nullptr;
      }
      return NativeUserDataTree::OpenRead(path, status);
    }
  };
  CommitFixture f;
  AllNamesTaken files;
  const AggregationSummary s = f.Pass(files);
  EXPECT_FALSE(s.committed);
  EXPECT_EQ(s.written, 0);
  EXPECT_EQ(files.probes, 100000);  // bounded: no spinning on a folder that claims every name
  EXPECT_EQ(f.Dumps().size(), 3u);
  EXPECT_EQ(f.PassFiles(), std::vector<std::string>{});
  NativeUserDataTree healthy;
  f.Pass(healthy);
  ExpectEachReportOnce(f);
}

// The record lies in a folder the user can write to: only a whole record naming aggregate files
// and dumps inside the folder is followed.
TEST(AggregationCommit, OnlyAWholeRecordInsideTheFolderIsFollowed) {
  const std::string folder = "C:\\P\\FeedbackData";
  const CommitRecord record{{"FeedbackData2018-12-06-2.txt"},
                            {folder + "\\Intermediate\\05-12-2018\\u1",
                             folder + "/Intermediate/05-12-2018/u 2"}};
  const std::string text = FormatCommitRecord(record);
  const auto parsed = ParseCommitRecord(text, folder);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->files, record.files);
  EXPECT_EQ(parsed->dumps, record.dumps);
  const std::string header = "FeedbackDataPass 1\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case refused[] = {
      {"cut short", text.substr(0, text.size() - 4)},
      {"no line end after end", text.substr(0, text.size() - 1)},
      {"after the end", text + "dump " + folder + "\\x\n"},
      {"empty", ""},
      {"other header", "FeedbackDataPass 2\nend\n"},
      {"unknown line", header + "move a b\nend\n"},
      {"not an aggregate file", header + "file notes.txt\nend\n"},
      {"a path for a name", header + "file FeedbackData\\..\\x.txt\nend\n"},
      {"a drive for a name", header + "file FeedbackDataC:x\nend\n"},
      {"a dump outside", header + "dump C:\\P\\Other\\x\nend\n"},
      {"the folder's sibling", header + "dump " + folder + "2\\x\nend\n"},
      {"the folder itself", header + "dump " + folder + "\\\nend\n"},
      {"up and out", header + "dump " + folder + "\\..\\..\\x\nend\n"},
      {"too long", header + std::string(kMaxCommitRecordBytes, '#') + "\nend\n"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(ParseCommitRecord(c.text, folder)) << c.what;
  }
  EXPECT_FALSE(ParseCommitRecord(text, ""));
}

// A record the service did not write is dropped; nothing it names is touched.
TEST(AggregationCommit, AForeignRecordIsDroppedUntouched) {
  CommitFixture f;
  const std::string outside = f.Folder() + "/../outside";
  WriteFile(outside, "mine");
  WriteFile(f.Folder() + "/" + PassTempName(1), "a stale temporary");
  WriteFile(f.Folder() + "/" + std::string(kCommitRecordName),
            "FeedbackDataPass 1\ndump " + outside + "\nend\n");
  NativeUserDataTree files;
  EXPECT_TRUE(FinishInterruptedCommit(files, f.Folder()));
  EXPECT_EQ(ReadFile(outside), "mine");
  EXPECT_EQ(f.PassFiles(), std::vector<std::string>{});
  f.Pass(files);
  ExpectEachReportOnce(f);
}

}  // namespace
}  // namespace brivo::feedback
