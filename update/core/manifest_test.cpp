/*
 * Tests for the manifest readers, covering the version text parser, the three document readers run
 * straight on text, and ManifestReader passes over a fake fetcher with their per-pass document
 * cache. Each test records the install log through RecordingLog, so a code-only warning reads back
 * as "[warning] N" and a parse error as the parser's message with the escaped rest of the text.
 * Flavours are built with MakePlayerFlavour from a FakeRegistry, and the Version and PlayerPath
 * values set beforehand decide which flavours count as installed and which directory they read
 * from. Several later tests feed hostile documents (deep nesting, control characters, text shaped
 * like log entries, huge entry counts) and read the log bytes back through ParseInstallLog, to
 * check that every entry written is exactly one record.
 */
#include "update/core/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update/core/install_log_reader.h"
#include "update/core/testing/fake_fetcher.h"
#include "update/core/testing/fakes.h"
#include "update/core/testing/player_keys.h"
#include "update/core/manifest_xml.h"

namespace brivo::update {
namespace {

using testing::FakeDocumentFetcher;
using testing::FakeHasher;
using testing::FakeRegistry;
using testing::RecordingLog;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using testing::kAx;
using testing::kPl;
// The Pepper flavour's registry key. A Version value under it in the 32-bit view is what makes
// Pepper an installed flavour in the pass tests below.
const std::string kPep = "Software\\Tessaline\\BrivoPlayerPepper";
// The base directory a flavour gets from a selected major of 32 in these tests. The pass tests
// append "/xml/version.xml" or "/xml/patch.xml" to it to get the paths the fake fetcher serves.
const std::string kBase32 = "/pub/brivoplayer/update/current/sau/32";

// Builds the expected log lines for code-only warnings, in order: for example {1458, 1476} gives
// "[warning] 1458" then "[warning] 1476".
std::vector<std::string> Warnings(std::initializer_list<int> codes) {
  std::vector<std::string> out;
  for (int c : codes) out.push_back("[warning] " + std::to_string(c));
  return out;
}

// Every test gets an empty fake registry and hasher of its own. The log is switched to verbose
// before any reader writes to it.
struct Fixture : ::testing::Test {
  Fixture() { rec.log.SetVerbose(true); }
  RecordingLog rec;
  FakeRegistry registry;
  FakeHasher hasher;
};

// ---- version text ----

TEST(VersionText, Table) {
  // One row per input text: whether parsing succeeds, then the expected major, minor, build_major
  // and build_minor.
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t a, b, c, d;
  };
  // The 31/32 rows sit on either side of the length limit. The 31-character text still parses, and
  // its last number saturates like the other overflowing row.
  const Case cases[] = {
      {"32.0.0.314", true, 32, 0, 0, 314},
      {"32.0.0", false, 0, 0, 0, 0},           // two full stops
      {"32", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
      {"1.2.3.4.5", true, 1, 2, 3, 4},         // a further stop ends the last number
      {"32x.1.2.3", true, 32, 1, 2, 3},
      {"-1.0.0.0", true, 0xFFFFFFFFu, 0, 0, 0},  // atoi's -1 kept as unsigned
      {"...", true, 0, 0, 0, 0},
      {"99999999999.0.0.1", true, 0x7FFFFFFFu, 0, 0, 1},  // saturates like the C library
      {"1.2.3.4567890123456789012345678", true, 1, 2, 3, 0x7FFFFFFFu},  // 31 characters
      {"1.2.3.45678901234567890123456789", false, 0, 0, 0, 0},          // 32 characters
      {"1.2.3.\xff", false, 0, 0, 0, 0},                                 // not UTF-8
  };
  // On success the stored text must be the input as given, so "1.2.3.4.5" keeps its fifth number
  // in the text even though only four numbers are read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = ParseVersionText(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::tie(v->major, v->minor, v->build_major, v->build_minor),
              std::tie(c.a, c.b, c.c, c.d));
    EXPECT_EQ(v->text, c.text);
  }
}

// ---- current-major document ----

struct MajorCase {
  // The case label is shown through SCOPED_TRACE when an expectation fails.
  const char* name;
  const char* xml;
  // The warnings expected in order: the specific reason first, then 1476, which the header's
  // ReadCurrentMajor comment describes as the unreadable code written after the reason.
  std::vector<std::string> entries;  // after nothing; the parse-error case is checked apart
};

// Every missing or malformed part fails the reading without creating records. An empty body gives
// the same 1458 as a document with no version element.
TEST_F(Fixture, CurrentMajorMissingPartsTable) {
  const MajorCase cases[] = {
      {"no version", "<other/>", Warnings({1458, 1476})},
      {"no Player", "<version><player major='1' majorBeta='2'/></version>",
       Warnings({1464, 1476})},
      {"no major", "<version><Player majorBeta='2'/></version>", Warnings({1463, 1476})},
      {"no majorBeta", "<version><Player major='2'/></version>", Warnings({1463, 1476})},
      {"loudVer three numbers",
       "<version><Player major='32' majorBeta='33' loudVer='32.0.0'/></version>",
       Warnings({1478, 1476})},
      {"loudVerBeta bad",
       "<version><Player major='32' majorBeta='33' loudVerBeta='33.0'/></version>",
       Warnings({1479, 1476})},
      {"empty body", "", Warnings({1458, 1476})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by all rows, so it is cleared before each one to compare only that row's
    // entries.
    rec.file.appends.clear();
    std::optional<FlavourSet> flavours;
    EXPECT_FALSE(ReadCurrentMajorText(c.xml, registry, rec.log, flavours));
    EXPECT_FALSE(flavours.has_value());
    EXPECT_THAT(rec.Entries(), ElementsAreArray(c.entries));
  }
}

// A stray '&' where an attribute's '=' is expected. The reader writes 1457, then one entry holding
// the parser's message and the rest of the text, then 1476.
TEST_F(Fixture, CurrentMajorParseErrorWritesMessageAndRemainder) {
  std::optional<FlavourSet> flavours;
  const std::string xml = "<version><Player major='1' & /></version>";
  EXPECT_FALSE(ReadCurrentMajorText(xml, registry, rec.log, flavours));
  const auto e = rec.Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], "[warning] 1457");
  // The parser's message, then the text from the error position on: a non-empty tail of the
  // document, in the same entry.
  const std::string prefix = "[warning] expected = at: ";
  ASSERT_TRUE(e[1].starts_with(prefix)) << e[1];
  const std::string tail = e[1].substr(prefix.size());
  EXPECT_FALSE(tail.empty());
  // Being a suffix of the document shows the entry holds the text from the error position onward,
  // not some other slice.
  EXPECT_TRUE(xml.ends_with(tail)) << tail;
  EXPECT_EQ(e[2], "[warning] 1476");
}

// Plugin is installed at exactly the loudVer text, while ActiveX and Pepper are not installed. A
// successful reading writes no log entries at all.
TEST_F(Fixture, CurrentMajorCreatesTheThreeRecords) {
  registry.SetString(RegistryView::k32, kPl, "Version", "31.0.0.153");
  std::optional<FlavourSet> flavours;
  ASSERT_TRUE(ReadCurrentMajorText(
      "<?xml version='1.0'?><version><Player major='32abc' majorBeta='33' "
      "loudVer='31.0.0.153' loudVerBeta='33.0.0.1'/></version>",
      registry, rec.log, flavours));
  ASSERT_TRUE(flavours);
  EXPECT_EQ((*flavours)[0].id, kActiveX);
  EXPECT_EQ((*flavours)[1].id, kPlugin);
  EXPECT_EQ((*flavours)[2].id, kPepper);
  // "32abc" goes through the atoi-like conversion, which stops at the first non-digit.
  EXPECT_EQ((*flavours)[0].major, 32);  // "32abc" reads as 32
  EXPECT_EQ((*flavours)[0].beta_major, 33);
  EXPECT_EQ((*flavours)[0].loud.text, "31.0.0.153");
  EXPECT_EQ((*flavours)[2].loud_beta.build_minor, 1u);
  // Not installed: the selected major; installed at the loud version: its text.
  EXPECT_EQ((*flavours)[0].base_directory, kBase32);
  EXPECT_EQ((*flavours)[1].base_directory, "/pub/brivoplayer/update/current/sau/31.0.0.153");
  EXPECT_TRUE(rec.Entries().empty());
}

// With no document in the fetcher, the reading fails with 1475 and the frequency stays unset. The
// second call succeeds and is the one that sets it to 1.
TEST_F(Fixture, ReadCurrentMajorFetchFailureIs1475AndSetsFrequencyOnlyOnSuccess) {
  FakeDocumentFetcher fetcher;
  ManifestReader reader(fetcher, registry, hasher, rec.log, false);
  std::optional<FlavourSet> flavours;
  std::optional<std::uint32_t> frequency;
  EXPECT_FALSE(reader.ReadCurrentMajor(flavours, frequency));
  EXPECT_FALSE(frequency);
  EXPECT_THAT(rec.Entries(), ElementsAre("[warning] 1475"));

  fetcher.documents[std::string(kCurrentMajorPath)] =
      "<version><Player major='32' majorBeta='33'/></version>";
  EXPECT_TRUE(reader.ReadCurrentMajor(flavours, frequency));
  EXPECT_EQ(frequency, 1u);
  EXPECT_TRUE(flavours);
}

// ---- version document ----

PlayerFlavour Flavour(std::int32_t id) {
  // An empty registry, so the flavour is not installed and its directories derive from major 32.
  // The patch pass test relies on this to find kBase32's patch.xml.
  FakeRegistry none;
  return MakePlayerFlavour(none, id, 32, 33, {}, {});
}

// ActiveX carries a minVer and Plugin does not, and there is no Pepper element. SAUConfig's
// checkFrequency of 2 is what a successful read stores.
constexpr char kGoodVersion[] =
    "<version><ActiveX major='32' minor='0' buildMajor='0' buildMinor='400' minVer='31.0.0.1'/>"
    "<Plugin major='32' minor='1' buildMajor='2' buildMinor='3'/>"
    "<SAUConfig checkFrequency='2'/></version>";

// Each defect yields exactly one warning. The element name is matched as written, so a "Version"
// root gives the same 1411 as an HTML error page.
TEST_F(Fixture, VersionDocumentMissingPartsTable) {
  struct Case {
    const char* name;
    const char* xml;
    int code;
  };
  const Case cases[] = {
      {"no version", "<Version><ActiveX/></Version>", 1411},
      {"no element", "<version><Plugin major='1' minor='1' buildMajor='1' buildMinor='1'/>"
                     "<SAUConfig checkFrequency='2'/></version>", 1437},
      {"no buildMinor", "<version><ActiveX major='1' minor='1' buildMajor='1'/>"
                        "<SAUConfig checkFrequency='2'/></version>", 1434},
      {"no SAUConfig", "<version><ActiveX major='40' minor='1' buildMajor='1' buildMinor='1'/>"
                       "</version>", 1439},
      {"no checkFrequency", "<version><ActiveX major='40' minor='1' buildMajor='1' "
                            "buildMinor='1'/><SAUConfig/></version>", 1436},
      {"bad minVer", "<version><ActiveX major='40' minor='1' buildMajor='1' buildMinor='1' "
                     "minVer='31.0'/><SAUConfig checkFrequency='2'/></version>", 1452},
      {"404 page", "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                   "</body></html>", 1411},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.file.appends.clear();
    PlayerFlavour f = Flavour(kActiveX);
    // The frequency starts at 1 so the test can see that a failed reading leaves it untouched.
    std::optional<std::uint32_t> frequency = 1;
    EXPECT_FALSE(ReadVersionText(c.xml, f, rec.log, frequency));
    EXPECT_TRUE(f.available.IsNone());  // nothing stored
    EXPECT_TRUE(f.minimum.IsNone());
    EXPECT_EQ(frequency, 1u);
    EXPECT_THAT(rec.Entries(), ElementsAre("[warning] " + std::to_string(c.code)));
  }
}

// Unlike the current-major reader, no summary code follows the parser's entry here.
TEST_F(Fixture, VersionDocumentParseError) {
  PlayerFlavour f = Flavour(kActiveX);
  std::optional<std::uint32_t> frequency;
  // A bare-text error page is not XML at all.
  EXPECT_FALSE(ReadVersionText("404 page not found", f, rec.log, frequency));
  const auto e = rec.Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], "[warning] 1431");
  EXPECT_EQ(e[1], "[warning] expected < at: 404 page not found");
}

// The same document is read for two flavours, and each takes only its own element. Plugin has no
// minVer, so its minimum stays None.
TEST_F(Fixture, VersionDocumentStoresEachFlavoursOwnElement) {
  PlayerFlavour ax = Flavour(kActiveX);
  PlayerFlavour pl = Flavour(kPlugin);
  std::optional<std::uint32_t> frequency;
  ASSERT_TRUE(ReadVersionText(kGoodVersion, ax, rec.log, frequency));
  ASSERT_TRUE(ReadVersionText(kGoodVersion, pl, rec.log, frequency));
  EXPECT_EQ(ax.available, (PlayerVersion{32, 0, 0, 400, ""}));
  EXPECT_EQ(ax.minimum, (PlayerVersion{31, 0, 0, 1, ""}));
  EXPECT_EQ(ax.minimum.text, "31.0.0.1");
  EXPECT_EQ(pl.available, (PlayerVersion{32, 1, 2, 3, ""}));
  EXPECT_TRUE(pl.minimum.IsNone());
  EXPECT_EQ(frequency, 2u);
}

// ---- patch document ----

constexpr char kH32[] = "1111111111111111111111111111111111111111111111111111111111111aaa";
// PatchFixture's installed 32-bit file hashes to kH32, so an entry whose hash32 is kH32 names that
// file. kH64 matches no installed file in that fixture.
constexpr char kH64[] = "2222222222222222222222222222222222222222222222222222222222222bbb";

struct PatchFixture : Fixture {
  PatchFixture() {
    registry.SetString(RegistryView::k32, kAx, "Version", "31.0.0.153");
    registry.SetString(RegistryView::k32, kAx, "PlayerPath", "C:\\p\\ax32.ocx");
    hasher.digests["C:\\p\\ax32.ocx"] = kH32;
    flavour = MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {});
  }
  // Each call reads into the same flavour record, so tests that read twice reset or inspect
  // patch_applicable in between.
  bool Read(const std::string& xml) {
    return ReadPatchText(xml, flavour, rec.log, PatchCheckContext{registry, hasher, false});
  }
  PlayerFlavour flavour;
};

// For example, Entry("patch", "x") is "<patch>x</patch>".
std::string Entry(const std::string& tag, const std::string& inner) {
  return "<" + tag + ">" + inner + "</" + tag + ">";
}
// An ActiveX element with the given hash32 and path, always carrying kH64 as hash64.
std::string Ax(const std::string& h32, const std::string& path) {
  return "<ActiveX hash32='" + h32 + "' hash64='" + kH64 + "' path='" + path + "'/>";
}

// Reading begins at the first "patch" element and then continues through the following siblings
// whatever their names. So "other" is read, and being the first entry whose hash matches, its path
// p2 is the one chosen. The package path is the flavour's base directory, then "/install/patch/",
// the entry's path, and "/patch_all_win_ax_sgn.z".
TEST_F(PatchFixture, ReadingStartsAtTheFirstPatchElementAndTheSecondEntryMayMatch) {
  const std::string xml = Entry("intro", Ax(kH32, "early")) +
                          Entry("patch", Ax(std::string(64, 'c'), "p1")) +
                          Entry("other", Ax(kH32, "p2")) + Entry("patch", Ax(kH32, "p3"));
  ASSERT_TRUE(Read(xml));
  EXPECT_TRUE(flavour.patch_applicable);
  // "intro" comes before the first "patch" and is not read; "other" is the first match.
  EXPECT_EQ(flavour.patch_package_path,
            "/pub/brivoplayer/update/current/sau/31/install/patch/p2/patch_all_win_ax_sgn.z");
  EXPECT_TRUE(rec.Entries().empty());
}

// Digests are compared exactly, so the same hash in upper case is no match. The document still
// reads successfully.
TEST_F(PatchFixture, UpperCaseHashesNeverMatch) {
  std::string upper = kH32;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(Read(Entry("patch", Ax(upper, "p1"))));
  EXPECT_FALSE(flavour.patch_applicable);
}

// An entry lacking the flavour's element only warns (1447), and reading goes on. An element
// lacking path or hash64 gives 1446 and ends the reading, so the valid entry after it is never
// reached.
TEST_F(PatchFixture, MissingPartsTable) {
  struct Case {
    const char* name;
    std::string xml;
    bool ok;
    std::vector<std::string> entries;
    bool applicable;
  };
  const Case cases[] = {
      {"no patch element", Entry("patches", Ax(kH32, "p")), false, Warnings({1445}), false},
      {"entry without the flavour, later one matches",
       Entry("patch", "<Plugin/>") + Entry("patch", Ax(kH32, "p")), true, Warnings({1447}),
       true},
      {"missing path stops the reading",
       Entry("patch", "<ActiveX hash32='x' hash64='y'/>") + Entry("patch", Ax(kH32, "p")), false,
       Warnings({1446}), false},
      {"missing hash64", Entry("patch", "<ActiveX hash32='x' path='y'/>"), false,
       Warnings({1446}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.file.appends.clear();
    // Each row starts from a flavour with no applicable patch, because the record is shared across
    // rows.
    flavour.patch_applicable = false;
    EXPECT_EQ(Read(c.xml), c.ok);
    EXPECT_THAT(rec.Entries(), ElementsAreArray(c.entries));
    EXPECT_EQ(flavour.patch_applicable, c.applicable);
  }
}

// Per-entry warnings stop after 100 per document, and one 1448 entry then gives how many were
// withheld. For example, 5000 empty entries give 100 warnings and then "1448 4900".
TEST_F(PatchFixture, OneDocumentLogsItsFirstHundredEntriesThenTheirCount) {
  // 4 MiB of empty entries once wrote a million warnings, 80 MiB of log per check.
  const auto empty_entries = [](int n) {
    std::string xml;
    for (int i = 0; i < n; ++i) xml += "<patch/>";
    return xml;
  };
  ASSERT_TRUE(Read(empty_entries(5000)));
  std::vector<std::string> expected(100, "[warning] 1447");
  expected.push_back("[warning] 1448 4900");
  EXPECT_THAT(rec.Entries(), ElementsAreArray(expected));

  // Within the bound nothing is withheld, and the count is not written.
  rec.file.appends.clear();
  // Exactly 100 entries: all are written and no 1448 follows.
  ASSERT_TRUE(Read(empty_entries(100)));
  EXPECT_THAT(rec.Entries(), ElementsAreArray(std::vector<std::string>(100, "[warning] 1447")));

  // The entries of the installed files' check count alike: a file that cannot be read warns
  // once per entry that names it.
  rec.file.appends.clear();
  // With no digests, reading the installed file fails for each of the 300 entries. Those warnings
  // share the same cap: 100 are written and 200 are withheld.
  hasher.digests.clear();
  std::string xml;
  for (int i = 0; i < 300; ++i) xml += Entry("patch", Ax(kH32, "p"));
  ASSERT_TRUE(Read(xml));
  const auto e = rec.Entries();
  ASSERT_EQ(e.size(), 101u);
  EXPECT_EQ(e[99], "[warning] 1151 2");
  EXPECT_EQ(e[100], "[warning] 1448 200");
}

// A document cut off inside an element, so the first entry is the patch reader's parse-error code.
TEST_F(PatchFixture, ParseErrorIs1444) {
  EXPECT_FALSE(Read("<patch><ActiveX"));
  ASSERT_FALSE(rec.Entries().empty());
  EXPECT_EQ(rec.Entries()[0], "[warning] 1444");
}

// ---- passes and the document cache ----

TEST_F(Fixture, InstalledFlavoursSharingABaseDirectoryFetchTheirVersionDocumentOnce) {
  // ActiveX and Plugin both resolve to kBase32, while Pepper's installed version puts it in the
  // .../31 directory. That makes two distinct version documents for three installed flavours.
  registry.SetString(RegistryView::k32, kAx, "Version", "30.0.0.1");
  registry.SetString(RegistryView::k32, kPl, "Version", "30.0.0.2");
  registry.SetString(RegistryView::k32, kPep, "Version", "31.0.0.7");  // other directory
  FakeDocumentFetcher fetcher;
  fetcher.documents[kBase32 + "/xml/version.xml"] = kGoodVersion;
  fetcher.documents["/pub/brivoplayer/update/current/sau/31/xml/version.xml"] =
      "<version><Pepper major='31' minor='0' buildMajor='0' buildMinor='9'/>"
      "<SAUConfig checkFrequency='3'/></version>";
  ManifestReader reader(fetcher, registry, hasher, rec.log, false);
  std::optional<FlavourSet> flavours;
  std::optional<std::uint32_t> frequency;
  fetcher.documents[std::string(kCurrentMajorPath)] =
      "<version><Player major='32' majorBeta='33'/></version>";
  ASSERT_TRUE(reader.ReadCurrentMajor(flavours, frequency));
  reader.ReadVersionDocuments(*flavours, frequency);
  // The document the two flavours share is requested once, because the second flavour takes it
  // from the pass's cache.
  EXPECT_EQ(fetcher.requests[kBase32 + "/xml/version.xml"], 1);
  EXPECT_EQ(fetcher.requests["/pub/brivoplayer/update/current/sau/31/xml/version.xml"], 1);
  EXPECT_EQ((*flavours)[0].available.build_minor, 400u);
  EXPECT_EQ((*flavours)[1].available.build_minor, 3u);
  EXPECT_EQ((*flavours)[2].available.build_minor, 9u);
  EXPECT_EQ(frequency, 3u);  // the last document read wins

  // A new pass starts with an empty cache.
  reader.ReadVersionDocuments(*flavours, frequency);
  EXPECT_EQ(fetcher.requests[kBase32 + "/xml/version.xml"], 2);
}

// The fetcher has no documents, so the first fetch fails and the failure is not stored in the
// cache. Plugin then requests the same path again, which gives one distinct path with two
// requests.
TEST_F(Fixture, FlavoursNotInstalledAreNotFetchedAndAFailedFetchIsNotCached) {
  registry.SetString(RegistryView::k32, kAx, "Version", "30.0.0.1");
  registry.SetString(RegistryView::k32, kPl, "Version", "30.0.0.2");
  FakeDocumentFetcher fetcher;
  ManifestReader reader(fetcher, registry, hasher, rec.log, false);
  FlavourSet flavours{MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {}),
                      MakePlayerFlavour(registry, kPlugin, 32, 33, {}, {}),
                      MakePlayerFlavour(registry, kPepper, 32, 33, {}, {})};
  std::optional<std::uint32_t> frequency = 1;
  reader.ReadVersionDocuments(flavours, frequency);
  // No response for the first flavour: the second asks again; Pepper is not installed.
  EXPECT_EQ(fetcher.requests.size(), 1u);
  EXPECT_EQ(fetcher.requests[kBase32 + "/xml/version.xml"], 2);
  EXPECT_EQ(frequency, 1u);
}

// The predicate is asked about every flavour in id order. Only ActiveX and Pepper need a patch
// reading, and both built by Flavour use kBase32, so their patch document is fetched once.
TEST_F(Fixture, PatchPassReadsOnlyFlavoursThatNeedAnUpdate) {
  FakeDocumentFetcher fetcher;
  fetcher.documents[kBase32 + "/xml/patch.xml"] = "<patch/>";
  ManifestReader reader(fetcher, registry, hasher, rec.log, false);
  FlavourSet flavours{Flavour(kActiveX), Flavour(kPlugin), Flavour(kPepper)};
  std::vector<int> asked;
  reader.ReadPatchDocuments(flavours, [&](const PlayerFlavour& f) {
    asked.push_back(f.id);
    return f.id != kPlugin;
  });
  EXPECT_THAT(asked, ElementsAre(1, 2, 3));
  EXPECT_EQ(fetcher.requests[kBase32 + "/xml/patch.xml"], 1);  // ActiveX and Pepper share it
}

// ---- hostile documents ----

std::string NestedIn(const std::string& root, std::size_t levels) {
  // Builds the root plus levels-1 nested "a" elements, so the depth equals levels. For example,
  // ("version", 3) gives "<version><a><a></a></a></version>".
  std::string open = "<" + root + ">", close = "</" + root + ">";
  for (std::size_t i = 1; i < levels; ++i) {
    open += "<a>";
    close = "</a>" + close;
  }
  return open + close;
}

// For each reader and each nesting: the reader's parse-error code, then the depth refusal pointing
// at an "a" element's '<' and cut to the log limit. The current-major reader adds its 1476 after
// these.
TEST_F(Fixture, NestingBeyondTheLimitIsEachReadersParseError) {
  // One level beyond the limit is refused as it stands (the parser would take it and fail on a
  // missing element); 20,000 levels would overflow the parser's stack, behind a quote in the
  // root's name as behind a plain name.
  for (const auto& [quote, levels] :
       {std::pair{"", kMaxManifestDepth + 1}, std::pair{"", std::size_t{20000}},
        std::pair{"\"", std::size_t{20000}}}) {
    SCOPED_TRACE(quote);
    SCOPED_TRACE(levels);
    const struct {
      std::function<bool(const std::string&)> read;
      std::vector<std::string> first, last;
    } readers[] = {
        {[&](const std::string& xml) {
           std::optional<FlavourSet> flavours;
           return ReadCurrentMajorText(xml, registry, rec.log, flavours);
         },
         Warnings({1457}), Warnings({1476})},
        {[&](const std::string& xml) {
           PlayerFlavour f = MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {});
           std::optional<std::uint32_t> frequency;
           return ReadVersionText(xml, f, rec.log, frequency);
         },
         Warnings({1431}), {}},
        {[&](const std::string& xml) {
           PlayerFlavour f = MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {});
           return ReadPatchText(xml, f, rec.log, PatchCheckContext{registry, hasher, false});
         },
         Warnings({1444}), {}},
    };
    for (const auto& r : readers) {
      rec.file.appends.clear();
      // The patch reader gets "patch" as its root and the others "version", with the quote case
      // appending '"' to the root's name.
      const std::string root = std::string(&r == &readers[2] ? "patch" : "version") + quote;
      EXPECT_FALSE(r.read(NestedIn(root, levels)));
      const auto e = rec.Entries();
      ASSERT_EQ(e.size(), 2 + r.last.size());
      EXPECT_EQ(e[0], r.first[0]);
      EXPECT_TRUE(e[1].starts_with("[warning] elements nested too deeply at: <a>")) << e[1];
      // The entry's text after the "[warning] " prefix is bounded by kMaxOutsideTextBytes, however
      // long the nested remainder is.
      EXPECT_LE(e[1].size(), std::string("[warning] ").size() + kMaxOutsideTextBytes);
      if (!r.last.empty()) {
        EXPECT_EQ(e[2], r.last[0]);
      }
    }
  }
}

// After a complete root element, the CR LF, a line shaped like a log entry, and control bytes make
// the parser stop at "X". The remainder must reach the log escaped, so the log reads back with one
// record per append and no record carrying 1602.
TEST_F(Fixture, AParseErrorsRemainderCannotForgeALogEntry) {
  // The remainder once went to the log verbatim: its CR LF ended the entry, and the next line
  // read back as an entry of its own ("installer started").
  const std::string body = "<version/>\r\nX\r\n2020-1-1+0-0-0.0 [info] 1602\r\n\x01\x7f";
  std::optional<FlavourSet> flavours;
  EXPECT_FALSE(ReadCurrentMajorText(body, registry, rec.log, flavours));
  std::string bytes;
  for (const std::string& a : rec.file.appends) bytes += a;
  const ParsedLog parsed = ParseInstallLog(bytes);
  EXPECT_TRUE(parsed.problems.empty());
  ASSERT_EQ(parsed.records.size(), rec.file.appends.size());
  for (const LogRecord& r : parsed.records) {
    EXPECT_NE(r.code, 1602) << r.text;
  }
  // The expected text of the message entry: CR, LF, 0x01 and 0x7f each appear as their backslash
  // escapes within the single entry.
  EXPECT_EQ(parsed.records[1].text,
            "expected < at: X\\r\\n2020-1-1+0-0-0.0 [info] 1602\\r\\n\\x01\\x7f");

  // A long remainder is cut.
  rec.file.appends.clear();
  // A 100,000-byte remainder is cut so the entry stays within the same limit as the nesting test.
  EXPECT_FALSE(
      ReadCurrentMajorText("<version/>" + std::string(100000, 'y'), registry, rec.log, flavours));
  ASSERT_GE(rec.Entries().size(), 2u);
  const std::string cut = rec.Entries()[1];
  EXPECT_TRUE(cut.starts_with("[warning] expected < at: yyy")) << cut;
  EXPECT_LE(cut.size(), std::string("[warning] ").size() + kMaxOutsideTextBytes);
}

// Each body fails all three readers in turn on one log. Each parse-error entry reads back with no
// code (counted as 0), so text that starts with digits never becomes a record's code.
TEST_F(Fixture, NoServerTextBecomesAnEntrysCode) {
  // A remainder that starts with a code once stood as an entry of its own and read back as
  // that code ("1217": a package signature failure). Now it only ever follows the parser's
  // message, whichever reader and whatever the text.
  const std::string bodies[] = {"<version x 1217 0", "<version>\n1602 1", "1602",
                                "<patch a='1'>1217 5</patch"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    rec.file.appends.clear();
    std::optional<FlavourSet> flavours;
    EXPECT_FALSE(ReadCurrentMajorText(body, registry, rec.log, flavours));
    PlayerFlavour f = MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {});
    std::optional<std::uint32_t> frequency;
    EXPECT_FALSE(ReadVersionText(body, f, rec.log, frequency));
    EXPECT_FALSE(ReadPatchText(body, f, rec.log, PatchCheckContext{registry, hasher, false}));
    std::string bytes;
    for (const std::string& a : rec.file.appends) bytes += a;
    const ParsedLog parsed = ParseInstallLog(bytes);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_EQ(parsed.records.size(), rec.file.appends.size());
    std::vector<std::int32_t> codes;
    for (const LogRecord& r : parsed.records) codes.push_back(r.code.value_or(0));
    // The codes are the readers' own; each note (0) follows its parse error.
    EXPECT_THAT(codes, ElementsAre(1457, 0, 1476, 1431, 0, 1444, 0));
  }
}

// CR, LF and tab become \r, \n and \t, other control bytes become \xNN, and a backslash is
// doubled. The byte limit never splits an escape or a UTF-8 sequence: "ab\ncd" with 3 gives "ab",
// because "\n" escaped needs bytes 3 and 4.
TEST(EscapedForLog, ControlCharactersAreEscapedAndTheCutKeepsSequencesWhole) {
  const struct {
    std::string text;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"a\r\nb\tc\\d", 256, "a\\r\\nb\\tc\\\\d"},
      {std::string("\0\x1f\x7f", 3), 256, "\\x00\\x1f\\x7f"},
      {"ab\ncd", 3, "ab"},                 // the escape does not fit whole
      {"a\xc3\xa9" "b", 2, "a"},          // neither does the two-byte sequence
      {"a\xc3\xa9" "b", 3, "a\xc3\xa9"},
      {"plain text", 256, "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedForLog(c.text, c.max), c.out) << c.text;
}

// This machine is 64-bit with a 64-bit ActiveX file hashing to 'd's. Every entry matches hash32
// but carries kH64, so none applies and each one needs both digests. Across 20,000 entries the
// hasher is still asked once for each file.
TEST_F(PatchFixture, APassHashesEachInstalledFileOnceHoweverManyEntriesNameIt) {
  registry.SetString(RegistryView::k64, kAx, "PlayerPath", "C:\\p\\ax64.ocx");
  hasher.digests["C:\\p\\ax64.ocx"] = std::string(64, 'd');
  // 20,000 entries whose 32-bit hash matches and whose 64-bit hash does not: every entry's
  // check needs both digests.
  std::string xml;
  for (int i = 0; i < 20000; ++i) xml += Entry("patch", Ax(kH32, "p" + std::to_string(i)));
  FakeDocumentFetcher fetcher;
  // The fake serves the document at the flavour's own patch path, so the pass needs no
  // current-major reading first.
  fetcher.documents[flavour.patch_document_path] = xml;
  ManifestReader reader(fetcher, registry, hasher, rec.log, true);
  FlavourSet flavours{flavour, MakePlayerFlavour(registry, kPlugin, 32, 33, {}, {}),
                      MakePlayerFlavour(registry, kPepper, 32, 33, {}, {})};
  // Only ActiveX needs a patch here, so Plugin and Pepper are never read.
  reader.ReadPatchDocuments(flavours, [](const PlayerFlavour& f) { return f.id == kActiveX; });
  EXPECT_FALSE(flavours[0].patch_applicable);
  EXPECT_THAT(hasher.requests,
              ElementsAre(std::pair<std::string, bool>("C:\\p\\ax32.ocx", false),
                          std::pair<std::string, bool>("C:\\p\\ax64.ocx", true)));

  // The check stays per entry: a later entry naming the installed 64-bit file matches.
  xml += Entry("patch", "<ActiveX hash32='" + std::string(kH32) + "' hash64='" +
                            std::string(64, 'd') + "' path='last'/>");
  fetcher.documents[flavour.patch_document_path] = xml;
  hasher.requests.clear();
  reader.ReadPatchDocuments(flavours, [](const PlayerFlavour& f) { return f.id == kActiveX; });
  EXPECT_TRUE(flavours[0].patch_applicable);
  // Two requests again, one for each file, because the digest cache belongs to a single pass.
  EXPECT_EQ(hasher.requests.size(), 2u);  // a new pass hashes afresh
}

// Once the fetcher throws bad_alloc, each reading that meets it is logged with its reader's code
// and the pass continues. That gives 1410 for installed ActiveX's version document and 1443 for
// each of the three patch readings.
TEST_F(Fixture, OutOfMemoryWhileReadingADocumentIsLoggedAndEndsThatReading) {
  registry.SetString(RegistryView::k32, kAx, "Version", "30.0.0.1");
  FakeDocumentFetcher fetcher;
  fetcher.documents[std::string(kCurrentMajorPath)] =
      "<version><Player major='32' majorBeta='33'/></version>";
  ManifestReader reader(fetcher, registry, hasher, rec.log, false);
  std::optional<FlavourSet> flavours;
  std::optional<std::uint32_t> frequency;
  ASSERT_TRUE(reader.ReadCurrentMajor(flavours, frequency));
  fetcher.throw_bad_alloc = true;
  rec.file.appends.clear();
  reader.ReadVersionDocuments(*flavours, frequency);
  reader.ReadPatchDocuments(*flavours, [](const PlayerFlavour&) { return true; });
  EXPECT_EQ(rec.Entries(), Warnings({1410, 1443, 1443, 1443}));
  rec.file.appends.clear();
  std::optional<FlavourSet> again;
  // A current-major reading that hits the same failure logs 1456 and then 1476, and creates no
  // records.
  EXPECT_FALSE(reader.ReadCurrentMajor(again, frequency));
  EXPECT_FALSE(again);
  EXPECT_EQ(rec.Entries(), Warnings({1456, 1476}));
}

// The stop raises at the second poll. The version pass fetches the first installed flavour's
// document, then stops before Pepper's, which lives in another directory. The patch pass, already
// stopped, requests nothing further.
TEST_F(Fixture, ARaisedStopEndsEachPassBeforeItsNextRequest) {
  registry.SetString(RegistryView::k32, kAx, "Version", "30.0.0.1");
  registry.SetString(RegistryView::k32, kPep, "Version", "31.0.0.7");
  FakeDocumentFetcher fetcher;
  testing::FakeStopSignal stop;
  stop.raise_at_poll = 2;  // after the first document
  ManifestReader reader(fetcher, registry, hasher, rec.log, false, stop);
  FlavourSet flavours{MakePlayerFlavour(registry, kActiveX, 32, 33, {}, {}),
                      MakePlayerFlavour(registry, kPlugin, 32, 33, {}, {}),
                      MakePlayerFlavour(registry, kPepper, 32, 33, {}, {})};
  std::optional<std::uint32_t> frequency;
  reader.ReadVersionDocuments(flavours, frequency);
  EXPECT_EQ(fetcher.requests.size(), 1u);
  reader.ReadPatchDocuments(flavours, [](const PlayerFlavour&) { return true; });
  EXPECT_EQ(fetcher.requests.size(), 1u);
}

}  // namespace
}  // namespace brivo::update
