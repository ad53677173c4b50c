/*
 * Turns a MachineStatus into a sectioned text report and a list of inconsistencies, without
 * reading anything itself. DescribeMachine passes one Report accumulator through the section
 * writers in a fixed order. Some writers are also given the update service facts or the whole
 * status, so they can check one fact against another. Each Problem call prints a "!" line inside
 * its section and records the text; Finish then repeats every recorded problem in a closing
 * summary. Settings values are interpreted through SASM::ReadBool and SASM::ReadInt. FILETIMEs are
 * converted to dates arithmetically, with no system calls.
 */
#include "tools/status/status_report.h"

#include <cstdio>
#include <sstream>

#include "shared/settings/owned_string.h"

namespace brivo::status {
namespace {

// This key is named twice: as the verbose log setting and in the hint that tells the user how to
// turn it on.
constexpr char kVerboseKey[] = "SilentAutoUpdateVerboseLogging";

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  // Moves the epoch from 1970-01-01 to 0000-03-01 so that a leap day is the last day of its year.
  // For example, days 0 becomes 719468 and comes out below as year 1970, month 1, day 1.
  days += 719468;
  // Floor division into 400-year eras: subtracting 146096 first makes negative day counts round
  // down instead of toward zero.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Year within the era (0-399), with the 4-, 100- and 400-year leap rules removed from the day
  // count. Traced for days 0: doe 135080 gives yoe 369 and doy 306.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March (0 = March … 11 = February); doy 306 gives mp 10, which is
  // January.
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year, because the computed year starts in March:
  // 369 + 1600 + 1 = 1970.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Builds the text in call order and keeps the problems alongside it. Finish appends the summary,
// so it has to come after every section has been written.
class Report {
 public:
  void Section(const std::string& title) {
    // Puts a blank line between sections, but none before the first.
    text_ << (first_ ? "" : "\n") << title << "\n";
    first_ = false;
  }
  void Line(const std::string& label, const std::string& value) {
    text_ << "  " << label;
    // Pads the label to 14 columns, so "collecting" (10 characters) is followed by 4 spaces. A
    // label of 14 or more characters runs straight into its value.
    for (std::size_t i = label.size(); i < 14; ++i) text_ << ' ';
    text_ << value << "\n";
  }
  void Note(const std::string& text) { text_ << "  " << text << "\n"; }
  // The text appears both here in its section and again in the summary written by Finish.
  void Problem(const std::string& text) {
    text_ << "  ! " << text << "\n";
    problems_.push_back(text);
  }
  StatusReport Finish() {
    if (problems_.empty()) {
      text_ << "\nNothing inconsistent found.\n";
    } else {
      text_ << "\n" << problems_.size() << " thing(s) need attention:\n";
      for (const std::string& p : problems_) text_ << "  ! " << p << "\n";
    }
    return {text_.str(), problems_};
  }

 private:
  std::ostringstream text_;
  std::vector<std::string> problems_;
  bool first_ = true;
};

// A service that could not be opened has an unknown installed state. Only that problem is printed,
// and nothing else is judged.
void DescribeService(Report& r, const std::string& title, const ServiceFacts& s) {
  r.Section(title + " (" + s.name + ")");
  if (!s.open_error.empty()) {
    r.Problem(s.name + ": cannot be read: " + s.open_error);
    return;
  }
  // Not being installed is not a problem on its own; the task and state-key sections decide
  // whether it conflicts with something else.
  if (!s.installed) {
    r.Line("state", "not installed");
    return;
  }
  r.Line("state", s.state);
  r.Line("start type", s.start_type);
  r.Line("binary path", s.binary_path);
  r.Line("last exit",
         s.exit_code + (s.service_exit_code != 0
                            ? ", service-specific " + std::to_string(s.service_exit_code)
                            : ""));
  if (!s.program_exists) r.Problem(s.name + ": its program " + s.program + " does not exist");
}

// An absent key and an empty value both come back as "", so the callers treat them alike.
std::string ConfigValue(const ConfigFacts& c, const std::string& key) {
  const std::string* v = c.Find(key);
  return v ? *v : "";
}

// Quoting tells a value that is set but empty ("") apart from one that is not set.
std::string Shown(const ConfigFacts& c, const std::string& key) {
  const std::string* v = c.Find(key);
  return v ? "\"" + *v + "\"" : "not set";
}

void DescribeTask(Report& r, const TaskFacts& t, const ServiceFacts& update) {
  r.Section("Hourly task \"" + t.name + "\"");
  // A read error leaves it unknown whether the task exists, so the missing-task check is skipped.
  if (!t.read_error.empty()) {
    r.Problem("the task cannot be read: " + t.read_error);
    return;
  }
  if (!t.exists) {
    r.Line("state", "does not exist");
    if (update.installed) {
      r.Problem(
          "the update service is installed but its hourly task is missing (run the "
          "service program with -install to repair it)");
    }
    return;
  }
  r.Line("runs", t.program + (t.parameters.empty() ? "" : " " + t.parameters));
  r.Line("enabled", t.enabled ? "yes" : "no");
  if (!t.program_exists) r.Problem("the hourly task runs " + t.program + ", which does not exist");
  if (!t.enabled) {
    r.Problem("the hourly task is disabled: it never starts the update service (enable it in "
              "Task Scheduler)");
  }
  // Only judged when the update service was actually read; an unreadable service has already
  // reported its own problem.
  if (!update.installed && update.open_error.empty()) {
    r.Problem("the hourly task exists but the update service is not installed");
  }
}

void DescribeUpdateState(Report& r, const UpdateStateFacts& s, const ServiceFacts& update) {
  r.Section("Update state (HKLM\\" + s.key + ", 32-bit view)");
  if (!s.key_exists) {
    r.Line("state", "no key");
    if (update.installed) {
      r.Problem(
          "the update service is installed but its state key is missing (-install "
          "writes it)");
    }
    return;
  }
  // Three cases are kept apart: the value is absent, the value is 0 (shown as never), or it holds
  // a real FILETIME.
  if (!s.last_check) {
    r.Line("last check", "not set");
  } else if (*s.last_check == 0) {
    r.Line("last check", "never (0: a check is due at the next task run)");
  } else {
    r.Line("last check", (s.last_check_local.empty() ? "" : s.last_check_local + " local, ") +
                             FormatFileTimeUtc(*s.last_check));
  }
  if (s.check_frequency) {
    r.Line("frequency", "every " + std::to_string(*s.check_frequency) + " day(s)");
    // For example, 0 or 9 is flagged. An absent frequency is shown as 1 day and is not flagged.
    if (*s.check_frequency < 1 || *s.check_frequency > 3) {
      r.Problem("CheckFrequency is " + std::to_string(*s.check_frequency) +
                "; the service keeps it to 1-3 days");
    }
  } else {
    r.Line("frequency", "not set (1 day)");
  }
  r.Line("attempts", s.attempts
                         ? std::to_string(*s.attempts) + " update attempt(s) since the last reset"
                         : "not set");
}

void DescribeConfig(Report& r, const ConfigFacts& c) {
  r.Section("Settings (" + c.path + ")");
  // A missing file still falls through to the mode lines with no values, so the defaults are
  // shown. The three unusable-file cases return before those lines are written.
  switch (c.read) {
    case ConfigRead::kMissing:
      r.Note("no file: every setting has its default");
      break;
    case ConfigRead::kUnreadable:
      r.Problem("tvs.cfg cannot be read: " + c.read_error);
      return;
    case ConfigRead::kUtf16:
      r.Problem("tvs.cfg is UTF-16; the services read only 8-bit text and use the defaults");
      return;
    case ConfigRead::kTooShort:
      r.Problem("tvs.cfg is too short to hold a setting; the services ignore it");
      return;
    case ConfigRead::kRead:
      break;
  }
  std::string mode;
  // AutoUpdateDisable takes precedence over SilentAutoUpdateEnable; when neither is true, the mode
  // is notify.
  if (SettingIsTrue(c, "AutoUpdateDisable")) {
    mode = "disabled (AutoUpdateDisable)";
  } else if (SettingIsTrue(c, "SilentAutoUpdateEnable")) {
    mode = "silent: updates are downloaded and installed";
  } else {
    mode = "notify: the player tells the user (SilentAutoUpdateEnable is off)";
  }
  r.Line("update mode", mode);
  const std::string domain = ConfigValue(c, "SilentAutoUpdateServerDomain");
  r.Line("server", domain.empty() ? "the build's default" : domain);
  r.Line("verbose log", SettingIsTrue(c, kVerboseKey)
                            ? "on"
                            : std::string("off (turn on: tvscfg set ") + kVerboseKey + " 1)");
}

void DescribeInstallLog(Report& r, const InstallLogFacts& l) {
  r.Section("Install log (" + l.path + ")");
  // The exists flag is checked first, so a missing log never raises a problem, even if read_error
  // holds something.
  if (!l.exists) {
    r.Note("no log yet");
    return;
  }
  if (!l.read_error.empty()) {
    r.Problem("the install log cannot be read: " + l.read_error);
    return;
  }
  // For example, 2 entries with two of them kept prints "2; the last 2:", followed by one indented
  // note per entry.
  r.Line("entries", std::to_string(l.entries) +
                        (l.last_entries.empty()
                             ? ""
                             : "; the last " + std::to_string(l.last_entries.size()) + ":"));
  for (const std::string& e : l.last_entries) r.Note("  " + e);
  for (const std::string& p : l.problems) r.Problem("install log: " + p);
}

void DescribeFeedbackDecision(Report& r, const MachineStatus& m) {
  const ConfigFacts& c = m.config;
  const FeedbackDataFacts& d = m.feedback_data;
  r.Section("Feedback decision");
  // These lines show the raw stored text; the verdict below uses the parsed values instead.
  r.Line("disabled", Shown(c, "DisableAnalytics") + " (DisableAnalytics)");
  r.Line("consent", Shown(c, "AnalyticsUserChoice") + " (AnalyticsUserChoice)");
  r.Line("throttle", Shown(c, "AnalyticsThrottleValue") + " (AnalyticsThrottleValue)");
  r.Line("threshold",
         "fetched by the service from the download server when it starts; not kept "
         "on the machine and not fetched here");
  r.Line("port file", d.port_file_exists ? "\"" + d.port_file_text + "\"" : "none");
  const bool disabled = SettingIsTrue(c, "DisableAnalytics");
  const bool consent = SettingIsTrue(c, "AnalyticsUserChoice");
  // An absent key is passed to ReadInt as empty text.
  const std::int32_t throttle = SASM::ReadInt(ConfigValue(c, "AnalyticsThrottleValue"));
  const bool running = m.feedback_service.running;
  std::string verdict;
  // The checks run in order and the first one that fails gives the verdict, so "disabled and not
  // running" reports only DisableAnalytics.
  if (disabled) {
    verdict = "no: DisableAnalytics switches collection off";
  } else if (!consent) {
    verdict = "no: the user has not consented";
  } else if (throttle <= 0) {
    verdict = "no: no throttle value (installing the service draws one)";
  } else if (!running) {
    verdict = "no: the service is not running";
  } else if (!d.port_file_exists) {
    verdict =
        "not yet: the service runs but has not published its port (it waits for an "
        "interactive user and the threshold)";
  } else {
    verdict =
        "yes: the service runs and has published its port, so the threshold admitted "
        "this installation";
  }
  r.Line("collecting", verdict);
  // Only raised when the feedback service was read; if it could not be opened, running is unknown.
  if (d.port_file_exists && !running && m.feedback_service.open_error.empty()) {
    r.Problem(
        "the port file is there but the feedback service is not running: it ended "
        "without its stop (a stop removes the file), and players connect to a dead port");
  }
  // When both settings are off, the message names DisableAnalytics.
  if (running && d.port_file_exists && (disabled || !consent)) {
    r.Problem("the feedback service collects although " +
              std::string(disabled ? "DisableAnalytics is set" : "the user has not consented") +
              " (it stops at its next check, within two hours)");
  }
}

void DescribeFeedbackData(Report& r, const FeedbackDataFacts& d) {
  r.Section("Feedback data (" + d.user_folder + ")");
  if (!d.folder_exists) {
    r.Note("no folder for this user");
    return;
  }
  r.Line("dumps", std::to_string(d.dumps) + " waiting in " + std::to_string(d.dated_folders) +
                      " dated folder(s)");
  r.Line("aggregates", std::to_string(d.aggregate_files) + " file(s), " +
                           std::to_string(d.aggregate_files_sent) + " of them sent");
}

}  // namespace

// Linear search in stored order; with duplicate keys, the first one wins.
const std::string* ConfigFacts::Find(const std::string& key) const {
  for (const auto& [k, v] : values) {
    if (k == key) return &v;
  }
  return nullptr;
}

// An absent key counts as false.
bool SettingIsTrue(const ConfigFacts& config, const std::string& key) {
  const std::string* v = config.Find(key);
  return v && SASM::ReadBool(*v);
}

std::string FormatFileTimeUtc(std::uint64_t file_time) {
  constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // A FILETIME counts 100-ns units since 1601-01-01; after the shift the seconds count from 1970
  // and are negative for earlier instants. FILETIME 0 gives -11644473600.
  const std::int64_t seconds =
      static_cast<std::int64_t>(file_time / kUnitsPerSecond) - kSecondsFrom1601To1970;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so a negative remainder is moved into 0-86399 by borrowing a
  // day. For example, -1 s becomes day -1, 86399 s, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int year, month, day;
  CivilFromDays(days, year, month, day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", year, month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

// The section order is fixed. The task and update-state checks depend on the update service facts
// that were already printed above them.
StatusReport DescribeMachine(const MachineStatus& m) {
  Report r;
  DescribeService(r, "Update service", m.update_service);
  DescribeTask(r, m.task, m.update_service);
  DescribeUpdateState(r, m.update_state, m.update_service);
  DescribeConfig(r, m.config);
  DescribeInstallLog(r, m.install_log);
  DescribeService(r, "Feedback service", m.feedback_service);
  DescribeFeedbackDecision(r, m);
  DescribeFeedbackData(r, m.feedback_data);
  return r.Finish();
}

}  // namespace brivo::status
