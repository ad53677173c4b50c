/*
 * Drives ReadTask against in-memory schedulers. Table rows fill the fake stores and inject a
 * failure at a named call. Machine wires both fakes to a set-backed file_exists that records each
 * path asked. Check compares every field and looks for the expected text inside read_error. The
 * tests also check that each asked reader's End runs once, the exact 2.0 call sequence, and how
 * TaskProgramFile treats quotes.
 */
#include "tools/status/task_reading.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tools/status/testing/fake_task_readers.h"

namespace brivo::status {
namespace {

using testing::FakeAction2;
using testing::FakeTask2;
using testing::FakeTaskReader1;
using testing::FakeTaskReader2;
using testing::FakeWorkItem1;

constexpr char kName[] = "Velmont Brivo Player Updater";
// The path has spaces and parentheses, so a lookup that split the path on spaces would miss it.
constexpr char kProgram[] = "C:\\Program Files (x86)\\Tessal\\Brivo\\BrivoPlayerUpdateService.exe";
// Both codes are used only as injected failures; ReadTask gives neither of them special treatment.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005u);
constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);

struct Expected {
  bool exists;
  bool enabled;
  std::string program;
  bool program_exists;
  // Matched as a substring, so a row can give just the distinctive part of a message.
  std::string error;  // found in read_error; empty: no error
};

// Only kProgram is in files, so any other path (including a quoted one) reports missing.
struct Machine {
  FakeTaskReader1 v1;
  FakeTaskReader2 v2;
  std::set<std::string> files = {kProgram};
  std::vector<std::string> files_asked;

  // Each call gets a fresh recording of the paths passed to file_exists.
  TaskFacts Read() {
    return ReadTask(kName, v1, v2, [this](const std::string& path) {
      files_asked.push_back(path);
      return files.contains(path);
    });
  }
};

void Check(const TaskFacts& t, const Expected& e) {
  EXPECT_EQ(t.name, kName);
  EXPECT_EQ(t.exists, e.exists);
  EXPECT_EQ(t.enabled, e.enabled);
  EXPECT_EQ(t.program, e.program);
  EXPECT_EQ(t.program_exists, e.program_exists);
  if (e.error.empty()) {
    EXPECT_EQ(t.read_error, "");
  } else {
    // The stream prints the whole read_error when the substring is missing.
    EXPECT_NE(t.read_error.find(e.error), std::string::npos) << t.read_error;
  }
}

// Builds an enabled task whose single action is an exec action with the given path and arguments.
FakeTask2 Runs(const std::string& path, const std::string& arguments = "") {
  return {true, {{true, path, arguments}}};
}

// Wine's Task Scheduler 2.0 stores no task (the update service's install stops before
// registering one, and an action cannot be read back), so under Wine the tool finds the task
// through 1.0 only. The 2.0 path is driven through the fake of its scheduler calls here, with
// 1.0 knowing no such task, as on a Windows where only 2.0 has it.
TEST(TaskReading, TaskScheduler2OneRowPerAnswer) {
  struct Row {
    const char* what;
    std::function<void(FakeTaskReader2&)> setup;
    Expected expected;
  };
  // v1's store stays empty in every row, so 1.0 answers absent and ReadTask always goes on to 2.0.
  const Row rows[] = {
      {"present",
       [](FakeTaskReader2& s) { s.store[kName] = Runs(kProgram); },
       {true, true, kProgram, true, ""}},
      {"quoted, with arguments",
       [](FakeTaskReader2& s) {
         // The program keeps its quotes, yet program_exists is true, because file_exists is asked
         // the unquoted path.
         s.store[kName] = Runs(std::string("\"") + kProgram + "\"", "-check");
       },
       {true, true, std::string("\"") + kProgram + "\"", true, ""}},
      {"absent", [](FakeTaskReader2&) {}, {false, true, "", true, ""}},
      {"runs a missing program",
       [](FakeTaskReader2& s) { s.store[kName] = Runs("C:\\Gone\\BrivoPlayerUpdateService.exe"); },
       {true, true, "C:\\Gone\\BrivoPlayerUpdateService.exe", false, ""}},
      {"disabled",
       [](FakeTaskReader2& s) {
         s.store[kName] = Runs(kProgram);
         // The enabled flag comes only from GetEnabled; the program is still read.
         s.store[kName].enabled = false;
       },
       {true, false, kProgram, true, ""}},
      {"access denied to the task",
       [](FakeTaskReader2& s) {
         s.store[kName] = Runs(kProgram);
         // The task is stored but GetTask is refused, which gives kFailed rather than kFound, so
         // exists is false and the message is kept.
         s.fail_at = "GetTask";
         s.fail_with = kAccessDenied;
       },
       {false, true, "", true, "Task Scheduler 2.0 cannot open it: 0x80070005"}},
      {"scheduler unreachable",
       [](FakeTaskReader2& s) {
         s.fail_at = "Connect";
         s.fail_with = kAccessDenied;
       },
       {false, true, "", true, "Task Scheduler 2.0 cannot be reached: 0x80070005"}},
      {"definition unreadable",
       [](FakeTaskReader2& s) {
         s.store[kName] = Runs(kProgram);
         // The failure comes after the task is found, so exists is true with an empty program and
         // the "it exists, but" wording.
         s.fail_at = "GetDefinition";
         s.fail_with = kAccessDenied;
       },
       {true, true, "", true,
        "it exists, but its program cannot be read (Task Scheduler 2.0 cannot read its "
        "definition: 0x80070005"}},
      {"no action",
       [](FakeTaskReader2& s) { s.store[kName] = FakeTask2{}; },
       {true, true, "", true, "cannot read its first action: 0x80070057"}},
      {"action not readable, as Wine answers",
       [](FakeTaskReader2& s) {
         s.store[kName] = Runs(kProgram);
         s.fail_at = "GetAction";
         // Action 1 is stored but reading it fails; the first-action message carries the injected
         // code.
         s.fail_with = kNotImplemented;
       },
       {true, true, "", true, "cannot read its first action: 0x80004001"}},
      {"first action not a program",
       [](FakeTaskReader2& s) {
         // exec is false, so the fake's QueryExecAction answers kNoInterface and Look2 takes its
         // early return.
         s.store[kName] = FakeTask2{true, {{false, "", ""}}};
       },
       {true, true, "", true, "its first action does not start a program (0x80004002"}},
      {"empty program, as Wine stores it",
       [](FakeTaskReader2& s) { s.store[kName] = Runs(""); },
       {true, true, "", true, "Task Scheduler 2.0 gives no program"}},
      {"no 2.0 on this Windows",
       [](FakeTaskReader2& s) {
         s.fail_at = "CreateTaskService";
         // An unregistered class is silent: the task counts as absent, with no read_error.
         s.fail_with = kClassNotRegistered;
       },
       {false, true, "", true, ""}},
      {"2.0 cannot be created",
       [](FakeTaskReader2& s) {
         s.fail_at = "CreateTaskService";
         // Any other creation failure is reported, unlike kClassNotRegistered.
         s.fail_with = kAccessDenied;
       },
       {false, true, "", true, "Task Scheduler 2.0 cannot be created: 0x80070005"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets a fresh Machine, so no calls, counts or store carry over.
    Machine m;
    row.setup(m.v2);
    Check(m.Read(), row.expected);
    // Both readers are asked in every row here, so each End must run exactly once.
    EXPECT_EQ(m.v1.ends, 1);
    EXPECT_EQ(m.v2.ends, 1);
    // End is last, so nothing is called on a reader after its objects are released.
    EXPECT_EQ(m.v2.calls.back(), "End");
  }
}

TEST(TaskReading, TaskScheduler2ReadsTheFirstActionOfTheRootFoldersTask) {
  Machine m;
  // The arguments come only from GetExecArguments; this checks that they reach
  // TaskFacts.parameters.
  m.v2.store[kName] = Runs(kProgram, "-check");
  const TaskFacts t = m.Read();
  EXPECT_EQ(t.parameters, "-check");
  // The full chain in order, with the task name as GetTask's argument and a 1-based index of 1 for
  // the action.
  const std::vector<std::string> expected = {"InitializeCom",
                                             "CreateTaskService",
                                             "Connect",
                                             "GetRootFolder",
                                             std::string("GetTask ") + kName,
                                             "GetEnabled",
                                             "GetDefinition",
                                             "GetActions",
                                             "GetAction 1",
                                             "QueryExecAction",
                                             "GetExecPath",
                                             "GetExecArguments",
                                             "End"};
  EXPECT_EQ(m.v2.calls, expected);
  // The path is a path, not a command line: spaces do not end it, quotes are not part of it.
  EXPECT_EQ(m.files_asked, std::vector<std::string>{kProgram});
}

// Checks the order of preference between generations, and whether 2.0 is asked at all (asks_2).
TEST(TaskReading, TaskScheduler1FirstThen2) {
  struct Row {
    const char* what;
    std::function<void(Machine&)> setup;
    Expected expected;
    bool asks_2;
  };
  const Row rows[] = {
      {"1.0 has it: 2.0 is not asked",
       [](Machine& m) {
         // The fields are application name, parameters and flags. 2.0 holds a different program,
         // so the result shows that 2.0 was never consulted.
         m.v1.store[kName] = {kProgram, "", 0};
         m.v2.store[kName] = Runs("C:\\other.exe");
       },
       {true, true, kProgram, true, ""},
       false},
      {"1.0: disabled",
       [](Machine& m) {
         // Only the disabled bit is set, so enabled is false while the program is still read.
         m.v1.store[kName] = {kProgram, "", kTaskFlagDisabled};
       },
       {true, false, kProgram, true, ""},
       false},
      {"1.0: runs a missing program",
       [](Machine& m) {
         m.v1.store[kName] = {"C:\\Gone\\u.exe", "", 0};
       },
       {true, true, "C:\\Gone\\u.exe", false, ""},
       false},
      {"1.0 without a program, 2.0 with it",
       [](Machine& m) {
         // An empty 1.0 program sends ReadTask on to 2.0, whose program wins.
         m.v1.store[kName] = {"", "", 0};
         m.v2.store[kName] = Runs(kProgram);
       },
       {true, true, kProgram, true, ""},
       true},
      {"1.0 without a program, 2.0 cannot read it",
       [](Machine& m) {
         m.v1.store[kName] = {"", "", 0};
         m.v2.store[kName] = Runs(kProgram);
         // Both generations fail to give a program, so both problems appear, joined by "; ".
         m.v2.fail_at = "GetAction";
         m.v2.fail_with = kNotImplemented;
       },
       {true, true, "", true,
        "(Task Scheduler 1.0 gives no program; Task Scheduler 2.0 cannot read its first "
        "action: 0x80004001"},
       true},
      {"1.0 refused, 2.0 has it",
       [](Machine& m) {
         m.v1.store[kName] = {kProgram, "", 0};
         // 1.0's refusal is dropped from read_error, because read_error is written only when no
         // sighting has a program.
         m.v1.fail_at = "Activate";
         m.v1.fail_with = kAccessDenied;
         m.v2.store[kName] = Runs(kProgram);
       },
       {true, true, kProgram, true, ""},
       true},
      {"1.0 refused, 2.0 has none: not known to be absent",
       [](Machine& m) {
         // Neither generation shows the task, but 1.0 could not be asked, so its message is kept.
         m.v1.fail_at = "Activate";
         m.v1.fail_with = kAccessDenied;
       },
       {false, true, "", true, "Task Scheduler 1.0 cannot open it: 0x80070005"},
       true},
      {"COM already initialised otherwise",
       [](Machine& m) {
         m.v1.store[kName] = {kProgram, "", 0};
         m.v1.fail_at = "InitializeCom";
         // The changed-mode code is not treated as a failure; 1.0 goes on and gives the program.
         m.v1.fail_with = kComChangedMode;
       },
       {true, true, kProgram, true, ""},
       false},
      {"no 1.0 on this Windows",
       [](Machine& m) {
         // 1.0 is silent as unregistered, and 2.0 supplies the task.
         m.v1.fail_at = "CreateScheduler";
         m.v1.fail_with = kClassNotRegistered;
         m.v2.store[kName] = Runs(kProgram);
       },
       {true, true, kProgram, true, ""},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Machine m;
    row.setup(m);
    Check(m.Read(), row.expected);
    EXPECT_EQ(m.v1.ends, 1);
    // When 2.0 is not asked, Look2 never runs, so its End is never called.
    EXPECT_EQ(m.v2.ends, row.asks_2 ? 1 : 0);
  }
}

TEST(TaskReading, TheProgramFileOfAPath) {
  EXPECT_EQ(TaskProgramFile("C:\\Program Files\\a b\\u.exe"), "C:\\Program Files\\a b\\u.exe");
  EXPECT_EQ(TaskProgramFile("\"C:\\Program Files\\u.exe\""), "C:\\Program Files\\u.exe");
  // A single quote character has size 1, so it is not stripped.
  EXPECT_EQ(TaskProgramFile("\""), "\"");
  EXPECT_EQ(TaskProgramFile(""), "");
}

}  // namespace
}  // namespace brivo::status
