/*
 * Reads one scheduled task's program, arguments and enabled state through two scheduler adapters.
 * The 1.0 adapter is always asked first; the 2.0 adapter is asked only when 1.0 gives no program.
 * Each Look function walks its adapter's calls in a fixed order and turns the first failing
 * HRESULT into a Sighting carrying a readable problem. A Session guard makes End run on every
 * return, including the early ones. ReadTask then picks which sighting to trust, joins both
 * problems into read_error, and asks the caller's file_exists about the program with any enclosing
 * quotes stripped.
 */
#include "tools/status/task_reading.h"

#include "shared/cli/tool_conventions.h"

namespace brivo::status {
namespace {

// Only a negative HRESULT (severity bit set) is a failure, so S_FALSE and other positive codes
// count as success.
bool Failed(std::int32_t hr) { return hr < 0; }

std::string HrText(std::int32_t hr) {
  // The cast keeps the bit pattern unchanged, so the describer sees the HRESULT as an unsigned
  // code.
  return cli::DescribeWindowsError(static_cast<std::uint32_t>(hr));
}

// What one scheduler generation says about the task.
struct Sighting {
  // kNoScheduler is the default, so a value-initialised Sighting{} means the generation is not
  // registered or was never asked. ReadTask treats it as not showing the task, and it adds no
  // problem text.
  enum State { kNoScheduler, kAbsent, kFound, kFailed } state = kNoScheduler;
  std::string program;
  std::string parameters;
  // Stays true when the enabled state cannot be read.
  bool enabled = true;
  std::string problem;  // kFailed: why it could not be looked up; kFound: why no program
};

// Ends the reader's session on every path.
template <typename Reader>
class Session {
 public:
  // Constructed before InitializeCom, so End runs even when initialisation fails. End must
  // therefore cope with whatever partial state the reader holds.
  explicit Session(Reader& r) : r_(r) {}
  ~Session() { r_.End(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  Reader& r_;
};

// Gives a sighting with only its state set: enabled, with no program and no problem.
Sighting Seen(Sighting::State state) {
  Sighting s;
  s.state = state;
  return s;
}

// Builds a message such as "<what>: <described code>"; ReadTask may later join it with the other
// generation's message.
Sighting Failure(const std::string& what, std::int32_t hr) {
  Sighting s = Seen(Sighting::kFailed);
  s.problem = what + ": " + HrText(hr);
  return s;
}

// Walks the 1.0 calls in order: COM, scheduler, the work item, then its flags, program and
// parameters. kComChangedMode means COM is already initialised on this thread in another mode; it
// is still usable, so reading goes on.
Sighting Look1(std::string_view name, TaskReader1& r) {
  Session session(r);
  std::int32_t hr = r.InitializeCom();
  if (Failed(hr) && hr != kComChangedMode) {
    return Failure("Task Scheduler 1.0: COM cannot be initialised", hr);
  }
  // Not registered: a Windows without this generation.
  if ((hr = r.CreateScheduler()) == kClassNotRegistered) return {};
  // Any other creation failure is reported, unlike kClassNotRegistered, which is silent.
  if (Failed(hr)) return Failure("Task Scheduler 1.0 cannot be created", hr);
  hr = r.Activate(name);
  // A missing work item is a plain answer (absent), not a problem, so no message is kept.
  if (hr == kTaskNotFound) return Seen(Sighting::kAbsent);
  if (Failed(hr)) return Failure("Task Scheduler 1.0 cannot open it", hr);
  Sighting s = Seen(Sighting::kFound);
  std::uint32_t flags = 0;
  // If the flags cannot be read, enabled stays true. For example, flags 0x4 has kTaskFlagDisabled
  // set, so enabled is false.
  if (!Failed(r.GetFlags(flags))) s.enabled = (flags & kTaskFlagDisabled) == 0;
  // A program that cannot be read still leaves the sighting kFound. ReadTask then knows the task
  // exists and can try 2.0 for the program.
  hr = r.GetApplicationName(s.program);
  if (Failed(hr)) {
    s.program.clear();
    s.problem = "Task Scheduler 1.0 cannot read its program: " + HrText(hr);
  } else if (s.program.empty()) {
    s.problem = "Task Scheduler 1.0 gives no program";
  } else if (Failed(r.GetParameters(s.parameters))) {
    // Parameters that cannot be read are dropped silently, because the program alone is enough.
    s.parameters.clear();
  }
  return s;
}

// Walks the 2.0 chain: COM, service, connection, root folder, task, enabled state, then
// definition, actions, first action, exec action, path and arguments. Each step needs the object
// obtained by the step before it.
Sighting Look2(std::string_view name, TaskReader2& r) {
  Session session(r);
  std::int32_t hr = r.InitializeCom();
  if (Failed(hr) && hr != kComChangedMode) {
    return Failure("Task Scheduler 2.0: COM cannot be initialised", hr);
  }
  // Not registered: Windows before Vista.
  if ((hr = r.CreateTaskService()) == kClassNotRegistered) return {};
  // A class that is not registered returned {} just above; any other creation failure is reported.
  if (Failed(hr)) return Failure("Task Scheduler 2.0 cannot be created", hr);
  if (Failed(hr = r.Connect())) return Failure("Task Scheduler 2.0 cannot be reached", hr);
  if (Failed(hr = r.GetRootFolder())) {
    return Failure("Task Scheduler 2.0 cannot open its root folder", hr);
  }
  hr = r.GetTask(name);
  // Only the task lookup can yield kAbsent; failures earlier in the chain are kFailed.
  if (hr == kTaskNotFound) return Seen(Sighting::kAbsent);
  if (Failed(hr)) return Failure("Task Scheduler 2.0 cannot open it", hr);
  Sighting s = Seen(Sighting::kFound);
  bool enabled = true;
  // If the enabled state cannot be read, it stays true, as in 1.0.
  if (!Failed(r.GetEnabled(enabled))) s.enabled = enabled;
  // Names the first call in the chain that failed. The else-if chain skips every later call, and
  // hr keeps the failing code for the message.
  const char* step = nullptr;
  if (Failed(hr = r.GetDefinition())) {
    step = "its definition";
  } else if (Failed(hr = r.GetActions())) {
    step = "its actions";
  } else if (Failed(hr = r.GetAction(1))) {
    step = "its first action";
  } else if (Failed(hr = r.QueryExecAction())) {
    s.problem =
        "Task Scheduler 2.0: its first action does not start a program (" + HrText(hr) + ")";
    return s;
  } else if (Failed(hr = r.GetExecPath(s.program))) {
    step = "its program";
  }
  if (step) {
    // Clears any text left behind by a failed call, so that an empty program is the only sign of
    // failure that ReadTask checks.
    s.program.clear();
    s.problem = std::string("Task Scheduler 2.0 cannot read ") + step + ": " + HrText(hr);
  } else if (s.program.empty()) {
    s.problem = "Task Scheduler 2.0 gives no program";
  } else if (Failed(r.GetExecArguments(s.parameters))) {
    s.parameters.clear();
  }
  return s;
}

// What went wrong with either generation, "; " between them.
std::string Problems(const Sighting& a, const Sighting& b) {
  // With one side empty, the plain concatenation is just the other side (or ""). With both set,
  // the result is "A; B".
  if (a.problem.empty() || b.problem.empty()) return a.problem + b.problem;
  return a.problem + "; " + b.problem;
}

}  // namespace

// Strips exactly one pair of quotes, and only when the path has at least two characters and starts
// and ends with a quote. For example, a lone "\"" has size 1 and comes back unchanged, and inner
// quotes are kept.
std::string TaskProgramFile(std::string_view path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  return std::string(path);
}

// When the two generations disagree, the earlier pick in the ternary below wins.
TaskFacts ReadTask(std::string_view name, TaskReader1& v1, TaskReader2& v2,
                   const std::function<bool(const std::string&)>& file_exists) {
  TaskFacts facts;
  facts.name = std::string(name);
  const Sighting one = Look1(name, v1);
  const bool one_has_program = one.state == Sighting::kFound && !one.program.empty();
  // When 1.0 already has a program, 2.0 is never asked: its End is never called and it contributes
  // no problem text.
  const Sighting two = one_has_program ? Sighting{} : Look2(name, v2);
  // The order of preference is: 1.0 with a program, 2.0 with a program, 1.0 found, 2.0 found, then
  // none. For example, if 1.0 is found with an empty program and 2.0 fails at GetAction, seen
  // points to one and the result is the "exists, but" error naming both problems.
  const Sighting* seen = one_has_program                                         ? &one
                         : two.state == Sighting::kFound && !two.program.empty() ? &two
                         : one.state == Sighting::kFound                         ? &one
                         : two.state == Sighting::kFound                         ? &two
                                                                                 : nullptr;
  // Both absent or unregistered gives an empty read_error. A scheduler failure instead keeps its
  // message, so the task is not taken to be absent.
  if (!seen) {
    // Neither shows it: absent, unless a scheduler could not be asked.
    facts.read_error = Problems(one, two);
    return facts;
  }
  facts.exists = true;
  facts.enabled = seen->enabled;
  if (seen->program.empty()) {
    // The problems of both generations are kept, in 1.0-then-2.0 order, inside the parentheses.
    facts.read_error = "it exists, but its program cannot be read (" + Problems(one, two) + ")";
    return facts;
  }
  // The program is kept exactly as stored, quotes included; only the file check below uses the
  // unquoted form.
  facts.program = seen->program;
  facts.parameters = seen->parameters;
  facts.program_exists = file_exists(TaskProgramFile(facts.program));
  return facts;
}

}  // namespace brivo::status
