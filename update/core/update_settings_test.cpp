/*
 * Checks the update settings functions against a fake configuration store and a log that records
 * each entry as text: the level in brackets, then the event code and its argument. The fake can be
 * set to throw std::bad_alloc, to fail its save, or to rewrite its entries after a read, and it
 * counts reads and saves, so the tests can check how often the file is touched. Info entries
 * appear only when the log is verbose, so tests that check them switch verbosity on, either
 * through the key or directly.
 */
#include "update/core/update_settings.h"

#include <gtest/gtest.h>

#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

using testing::FakeConfigStore;
using testing::RecordingLog;

// A fresh fake has no entries, so both flags read false and the host block is skipped, leaving the
// default host.
TEST(LoadUpdateSettings, DefaultsWhenTheFileIsEmpty) {
  FakeConfigStore config;
  RecordingLog r;
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(config, r.log, s));
  EXPECT_FALSE(s.auto_update_disabled);
  EXPECT_FALSE(s.silent_update_enabled);
  EXPECT_FALSE(s.verbose_logging);
  EXPECT_EQ(s.server_domain, DefaultServerDomain());
  EXPECT_FALSE(DefaultServerDomain().empty());
  EXPECT_TRUE(r.Entries().empty());  // not verbose: info entries are filtered
}

TEST(LoadUpdateSettings, VerboseReadingWritesTheSettingsEntriesAndTheHost) {
  FakeConfigStore config;
  // The expectations below show that the fake treats "yes" as true for verbose logging and "1" as
  // true for disabling.
  config.entries = {{"SilentAutoUpdateVerboseLogging", "yes"},
                    {"SilentAutoUpdateServerDomain", "updates.test.example"},
                    {"AutoUpdateDisable", "1"},
                    {"SilentAutoUpdateEnable", "0"}};
  RecordingLog r;
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(config, r.log, s));
  EXPECT_TRUE(s.verbose_logging);
  EXPECT_TRUE(r.log.verbose());
  EXPECT_TRUE(s.auto_update_disabled);
  EXPECT_FALSE(s.silent_update_enabled);
  EXPECT_EQ(s.server_domain, "updates.test.example");
  // The order follows the code: the host entry first, then the disable entry (1613 for true), then
  // the silent entry (1616 for false).
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[info] 1629 updates.test.example",
                                                   "[info] 1613", "[info] 1616"}));
}

TEST(LoadUpdateSettings, EnabledFlagsGive1614And1615) {
  FakeConfigStore config;
  // There is no host key, so no host entry is written. The missing disable key reads false and
  // gives 1614, and "Y" for silent gives 1615.
  config.entries = {{"SilentAutoUpdateVerboseLogging", "1"}, {"SilentAutoUpdateEnable", "Y"}};
  RecordingLog r;
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(config, r.log, s));
  EXPECT_TRUE(s.silent_update_enabled);
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[info] 1614", "[info] 1615"}));
}

TEST(LoadUpdateSettings, HostThatIsNotUtf8Is1238AndTheDefaultStays) {
  FakeConfigStore config;
  // The trailing byte starts a multibyte sequence with nothing after it, so the conversion fails.
  config.entries = {{"SilentAutoUpdateServerDomain", "bad\xC3"}};
  RecordingLog r;
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(config, r.log, s));
  EXPECT_EQ(s.server_domain, DefaultServerDomain());
  // Only the error entry appears: the info entry after it names the default host but is filtered
  // because the log is not verbose.
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[error] 1238 1113"}));
}

// A record and a log that are already verbose stay verbose when the key is absent; a throwing
// store then gives false rather than an exception.
TEST(LoadUpdateSettings, VerboseIsNeverClearedAndMemoryFailureIsFalse) {
  FakeConfigStore config;
  RecordingLog r;
  r.log.SetVerbose(true);
  UpdateSettings s;
  s.verbose_logging = true;
  ASSERT_TRUE(LoadUpdateSettings(config, r.log, s));
  EXPECT_TRUE(s.verbose_logging);
  EXPECT_TRUE(r.log.verbose());
  config.throw_bad_alloc = true;
  EXPECT_FALSE(LoadUpdateSettings(config, r.log, s));
}

// Another program rewriting tvs.cfg while the keys are read must not give a record made of
// two versions of the file: every key comes from one read of it.
TEST(LoadUpdateSettings, ReadsTheFileOnceForEveryKey) {
  FakeConfigStore config;
  config.entries = {{"SilentAutoUpdateVerboseLogging", "1"},
                    {"SilentAutoUpdateServerDomain", "first.test.example"},
                    {"AutoUpdateDisable", "1"},
                    {"SilentAutoUpdateEnable", "0"}};
  // Runs after the fake's first read and swaps in opposite values, so any second read would change
  // at least one of the expected fields below.
  config.after_read = [](FakeConfigStore& c) {
    c.entries = {{"SilentAutoUpdateVerboseLogging", "0"},
                 {"SilentAutoUpdateServerDomain", "second.test.example"},
                 {"AutoUpdateDisable", "0"},
                 {"SilentAutoUpdateEnable", "1"}};
  };
  RecordingLog r;
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(config, r.log, s));
  EXPECT_EQ(config.file_reads, 1);
  EXPECT_TRUE(s.verbose_logging);
  EXPECT_EQ(s.server_domain, "first.test.example");
  EXPECT_TRUE(s.auto_update_disabled);
  EXPECT_FALSE(s.silent_update_enabled);
}

// Each mode must keep the unrelated "Other" entry, append the silent key before the disable key,
// and save exactly once.
TEST(UpdateMode, EachModeWritesBothKeysInOneSave) {
  struct Case {
    int mode;
    const char* silent;
    const char* disable;
  };
  for (const Case c : {Case{0, "1", "0"}, Case{1, "0", "0"}, Case{2, "0", "1"}}) {
    SCOPED_TRACE(c.mode);
    FakeConfigStore config;
    config.entries = {{"Other", "x"}};
    RecordingLog r;
    EXPECT_TRUE(SetUpdateMode(config, r.log, c.mode));
    EXPECT_EQ(config.saves, 1);
    EXPECT_EQ(config.entries, (std::vector<std::pair<std::string, std::string>>{
                                  {"Other", "x"},
                                  {"SilentAutoUpdateEnable", c.silent},
                                  {"AutoUpdateDisable", c.disable}}));
  }
}

// Neither out-of-range mode reaches the store, and a failed save returns false without a log
// entry. The two warnings come only from the two throwing writes.
TEST(UpdateMode, UnknownModeWritesNothingAndFailuresAreReported) {
  FakeConfigStore config;
  RecordingLog r;
  r.log.SetVerbose(true);
  EXPECT_FALSE(SetUpdateMode(config, r.log, 3));
  EXPECT_FALSE(SetUpdateMode(config, r.log, -1));
  EXPECT_EQ(config.saves, 0);
  config.fail_save = true;
  EXPECT_FALSE(SetUpdateMode(config, r.log, 1));
  config.fail_save = false;
  config.throw_bad_alloc = true;
  EXPECT_FALSE(SetUpdateMode(config, r.log, 1));
  EXPECT_FALSE(SetAnalytics(config, r.log, true));
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[warning] 1428", "[warning] 1428"}));
}

// Reads back through the fake after each write to check the stored text.
TEST(Analytics, WritesOneOrZero) {
  FakeConfigStore config;
  RecordingLog r;
  EXPECT_TRUE(SetAnalytics(config, r.log, true));
  EXPECT_EQ(config.Read("DisableAnalytics"), "1");
  EXPECT_TRUE(SetAnalytics(config, r.log, false));
  EXPECT_EQ(config.Read("DisableAnalytics"), "0");
}

// The disable key in the first file has no effect. "no" gives false with no entry, and a throwing
// read gives false with warning 1429 rather than an exception.
TEST(SilentUpdateQuery, ReadsOnlyTheSilentKey) {
  FakeConfigStore config;
  RecordingLog r;
  r.log.SetVerbose(true);
  config.entries = {{"SilentAutoUpdateEnable", "1"}, {"AutoUpdateDisable", "1"}};
  EXPECT_TRUE(IsSilentUpdateEnabled(config, r.log));
  config.entries = {{"SilentAutoUpdateEnable", "no"}};
  EXPECT_FALSE(IsSilentUpdateEnabled(config, r.log));
  config.throw_bad_alloc = true;
  EXPECT_FALSE(IsSilentUpdateEnabled(config, r.log));
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[info] 1607", "[warning] 1429"}));
}

TEST(OsClass, Table) {
  struct Case {
    std::uint32_t platform, major, minor;
    int os_class;
  };
  // Covers the boundaries around 6.2, versions past 6, and a platform other than 2, which gives 1
  // even for 6.2.
  const Case cases[] = {{2, 5, 1, 1}, {2, 6, 0, 2}, {2, 6, 1, 2}, {2, 6, 2, 3},
                        {2, 6, 3, 3}, {2, 10, 0, 3}, {1, 6, 2, 1}, {2, 7, 0, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(OsClassFor(c.platform, c.major, c.minor), c.os_class)
        << c.platform << " " << c.major << "." << c.minor;
  }
}

}  // namespace
}  // namespace brivo::update

namespace brivo::update {
namespace {

// Both flags are stored as read, with no precedence applied here, and the empty host value skips
// the host block, so the default remains.
TEST(LoadUpdateSettings, DisableAndSilentBothSetAreBothRead) {
  testing::FakeConfigStore config;
  config.entries = {{"AutoUpdateDisable", "yes"}, {"SilentAutoUpdateEnable", "1"},
                    {"SilentAutoUpdateServerDomain", ""}};
  testing::RecordingLog r;
  UpdateSettings s;
  ASSERT_TRUE(LoadUpdateSettings(config, r.log, s));
  EXPECT_TRUE(s.auto_update_disabled);  // the check's gate lets "disabled" win
  EXPECT_TRUE(s.silent_update_enabled);
  EXPECT_EQ(s.server_domain, DefaultServerDomain());
}

}  // namespace
}  // namespace brivo::update
