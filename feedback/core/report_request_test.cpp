/*
 * Tests that an aggregate becomes layered requests: each request lists the items whose counts are
 * still positive, event1 is the step up to the next distinct count, and log messages ride along in
 * groups of equal count, at most 250 per request. A seeded random test checks the sum invariant
 * over 200 aggregates, and others cover negative counts, empty input and a bounded series. The
 * document tests check the fixed layout, the escaping of every text field, U+FFFD for bytes XML
 * cannot hold, and the form of random visitor ids.
 */
#include "feedback/core/report_request.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace brivo::feedback {
namespace {

// Fields in UsageKey order, as the Layout test's document shows: user agent, player version,
// render mode, OS, OS type.
const UsageKey kKey{"UA", "11.0", "direct", "Windows 10", "x64"};

std::vector<ReportEntry> Build(const UsageCounts& counts) {
  std::vector<ReportEntry> requests;
  BuildReportEntries(kKey, counts, requests);
  return requests;
}

// Item names as a set, so list checks hold whatever order items with equal counts take.
std::set<std::string> Split(const std::string& list) {
  std::set<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, '|');) items.insert(item);
  return items;
}

// Traced: the sorted counts 3, 5, 5 give two steps, 3 then 2, and the message counts 1 and 4 give
// two groups, so the series has two requests.
UsageCounts ExampleCounts() {
  UsageCounts c;
  c.api[17] = 3;
  c.qs[3] = 5;
  c.mvx[10] = 5;
  c.logs = {{"x", 1}, {"y", 1}, {"z", 4}};
  return c;
}

TEST(ReportEntries, LayeredListsWithLogs) {
  const auto requests = Build(ExampleCounts());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].list.substr(0, 3), "17|");
  EXPECT_EQ(Split(requests[0].list), (std::set<std::string>{"17", "QS3", "MVX10"}));
  EXPECT_EQ(requests[0].event1, 3);
  EXPECT_EQ(requests[0].logs, "x|y");
  EXPECT_EQ(requests[0].event2, 1);
  EXPECT_EQ(Split(requests[1].list), (std::set<std::string>{"QS3", "MVX10"}));
  // After the first step of 3, QS3 and MVX10 each have 2 left, and 17, now at 0, is skipped.
  EXPECT_EQ(requests[1].event1, 2);
  EXPECT_EQ(requests[1].logs, "z");
  EXPECT_EQ(requests[1].event2, 4);
}

TEST(ReportEntries, LayeredListsWithoutLogs) {
  UsageCounts c = ExampleCounts();
  c.logs.clear();
  const auto requests = Build(c);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Split(requests[0].list), (std::set<std::string>{"17", "QS3", "MVX10"}));
  EXPECT_EQ(Split(requests[1].list), (std::set<std::string>{"QS3", "MVX10"}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.logs, "");
    EXPECT_EQ(r.event2, 0);
  }
}

TEST(ReportEntries, LogsOnly) {
  UsageCounts c;
  c.logs = {{"a", 2}};
  const auto requests = Build(c);
  // No item count is positive, so the table is used up at once and the one request carries only
  // the message, with event1 left at 0.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].list, "");
  EXPECT_EQ(requests[0].event1, 0);
  EXPECT_EQ(requests[0].logs, "a");
  EXPECT_EQ(requests[0].event2, 2);
}

TEST(ReportEntries, AtMost250MessagesPerRequest) {
  UsageCounts c;
  c.api[5] = 7;
  std::vector<std::string> messages;
  for (int i = 0; i < 251; ++i) {
    char name[16];
    // Zero-padded names make the log map's byte-wise order the numeric one, so the 251st message
    // is m250.
    std::snprintf(name, sizeof name, "m%03d", i);
    c.logs[name] = 1;
    messages.push_back(name);
  }
  const auto requests = Build(c);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].list, "5");
  EXPECT_EQ(requests[0].event1, 7);
  std::string first;
  for (int i = 0; i < 250; ++i) first += (i ? "|" : "") + messages[static_cast<std::size_t>(i)];
  EXPECT_EQ(requests[0].logs, first);
  EXPECT_EQ(requests[0].event2, 1);
  EXPECT_EQ(requests[1].list, "");
  // With the table used up, the request for the leftover share repeats the last step, 7, beside an
  // empty list.
  EXPECT_EQ(requests[1].event1, 7);
  EXPECT_EQ(requests[1].logs, "m250");
  EXPECT_EQ(requests[1].event2, 1);
}

TEST(ReportEntries, NegativeAndZeroCountsAreNeverListed) {
  UsageCounts c;
  c.api[1] = -5;
  c.mvx[3] = -1;
  c.qs[2] = 2;
  c.logs = {{"neg", -3}, {"pos", 1}};
  const auto requests = Build(c);
  // Only QS2 is positive, which gives one list, but the two message groups make it two requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].list, "QS2");
  EXPECT_EQ(requests[0].event1, 2);
  EXPECT_EQ(requests[0].logs, "pos");
  // A negative count orders as a large unsigned one: its group comes last.
  EXPECT_EQ(requests[1].list, "");
  EXPECT_EQ(requests[1].event1, 2);
  EXPECT_EQ(requests[1].logs, "neg");
  // The count -3 was sorted as a large unsigned value and comes back as -3 when cast to the signed
  // event2.
  EXPECT_EQ(requests[1].event2, -3);
}

TEST(ReportEntries, NothingToSend) {
  UsageCounts c;
  c.api[1] = -1;
  EXPECT_TRUE(Build(c).empty());
  EXPECT_TRUE(Build(UsageCounts{}).empty());
}

// For random aggregates: event1 summed over the requests naming an item is its count, and
// every message appears exactly once, with its count.
TEST(ReportEntries, SeriesInvariant) {
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    UsageCounts c;
    // Counts run from -2 to 9, so zero and negative counts are mixed in with positive ones.
    auto count = [&] { return static_cast<std::int32_t>(random() % 12) - 2; };
    for (int i = 0; i < 20; ++i) c.api[1 + random() % kApiCount] = count();
    for (int i = 0; i < 20; ++i) c.mvx[1 + random() % 255] = count();
    c.qs[2] = count();
    c.qs[3] = count();
    const int messages = static_cast<int>(random() % 600);
    for (int i = 0; i < messages; ++i) {
      c.logs[std::string("m").append(std::to_string(i))] = count();  // no "m" + string: g++ 12
    }

    std::map<std::string, std::int64_t> listed;
    std::map<std::string, std::int32_t> sent_messages;
    for (const ReportEntry& r : Build(c)) {
      if (!r.list.empty())
        for (const auto& item : Split(r.list)) listed[item] += r.event1;
      if (!r.logs.empty()) {
        std::stringstream in(r.logs);
        std::size_t n = 0;
        for (std::string m; std::getline(in, m, '|'); ++n)
          EXPECT_TRUE(sent_messages.emplace(m, r.event2).second) << m;
        EXPECT_LE(n, kMaxMessagesPerRequest);
      }
    }
    std::map<std::string, std::int64_t> expected;
    for (int code = 1; code <= kApiCount; ++code)
      if (c.api[code] > 0) expected[std::to_string(code)] = c.api[code];
    for (int v = 1; v <= 255; ++v)
      if (c.mvx[v] > 0) expected["MVX" + std::to_string(v)] = c.mvx[v];
    if (c.qs[2] > 0) expected["QS2"] = c.qs[2];
    if (c.qs[3] > 0) expected["QS3"] = c.qs[3];
    // Items with zero or negative counts are absent from the expected map, so listing any of them
    // fails too.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(sent_messages, (std::map<std::string, std::int32_t>(c.logs.begin(), c.logs.end())));
  }
}

TEST(RequestDocument, Layout) {
  ReportEntry e;
  e.list = "17|QS3";
  e.event1 = 3;
  e.logs = "x|y";
  e.event2 = -1;
  const UsageKey key{"UA", "11.0", "direct", "Windows 10", "x64"};
  EXPECT_EQ(
      BuildRequestDocument(key, e, "0f8fad5b-d9cb-469f-a165-70867728950e"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><sc_Xml_Ver>1.0</sc_Xml_Ver>"
      "<reportSuiteID>aivelmontbrivoskiffprod</reportSuiteID>"
      "<visitorID>0f8fad5b-d9cb-469f-a165-70867728950e</visitorID><contextData>"
      "<brivoplayer.OS>Windows 10</brivoplayer.OS><brivoplayer.OSType>x64</brivoplayer.OSType>"
      "<brivoplayer.brivoVersion>11.0</brivoplayer.brivoVersion>"
      "<brivoplayer.renderMode>direct</brivoplayer.renderMode>"
      "<brivoplayer.list>17|QS3</brivoplayer.list><brivoplayer.logs>x|y</brivoplayer.logs>"
      "</contextData><events>event1=3,event2=-1</events><userAgent>UA</userAgent>"
      "<linkType>o</linkType><linkName>Prototype</linkName></request>");
}

TEST(RequestDocument, ControlCharactersBecomeReplacementCharacters) {
  // Tab, line feed and carriage return are XML text; the other C0 controls are not.
  EXPECT_EQ(EscapeXmlText(std::string("a\tb\nc\rd", 7)), std::string("a\tb\nc\rd", 7));
  // The explicit length 7 keeps the embedded NUL, where a plain literal would end the string.
  EXPECT_EQ(EscapeXmlText(std::string("x\0y\x01z\x1f\x7f", 7)),
            "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
  // Bytes of multi-byte UTF-8 sequences pass unchanged.
  EXPECT_EQ(EscapeXmlText("\xC3\xA9\xE2\x82\xAC"), "\xC3\xA9\xE2\x82\xAC");
}

// Bytes that are not well-formed UTF-8 become U+FFFD one by one, as control characters do:
// the document declares UTF-8 and a single bad byte would make a parser refuse it whole.
TEST(RequestDocument, InvalidUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // Each rejected byte becomes one U+FFFD and scanning resumes at the next byte: in the overlong
  // case C0, AF, C1 and BF are each rejected, then E0 fails because 80 is below its A0 floor, and
  // 80 and AF follow, seven in all.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"every kind of sequence whole",
       "a\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBD",
       "a\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBD"},
      {"lone high bytes",
       "a\xFF"
       "b\x80"
       "c\xFE",
       "a" + r + "b" + r + "c" + r},
      {"overlong forms", "\xC0\xAF\xC1\xBF\xE0\x80\xAF", r + r + r + r + r + r + r},
      {"surrogates", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", r + r + r + r + r + r},
      {"cut sequence then text", "\xE2\x82x\xC3", r + r + "x" + r},
      {"noncharacters U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", r + r + r + r + r + r},
      {"U+FFFD itself passes", r, r},
      {"markup after a bad byte is still escaped", "\xFF<", r + "&lt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeXmlText(c.in), c.out);
  }
  // In a document: an agent with 0xFF.
  const UsageKey key{"agent\xFF", "", "", "", ""};
  // The key's first field is the user agent, so 0xFF must come out of userAgent as U+FFFD and
  // appear nowhere raw.
  const std::string xml = BuildRequestDocument(key, ReportEntry{}, "id");
  EXPECT_NE(xml.find("<userAgent>agent" + r + "</userAgent>"), std::string::npos);
  EXPECT_EQ(xml.find('\xFF'), std::string::npos);
}

// The series is built as it is sent: a bound on its length gives the first requests of the
// whole series, and reports how long the whole would have been.
TEST(ReportEntries, ASeriesStopsAtItsBound) {
  UsageCounts c;
  for (int code = 1; code <= 100; ++code) c.api[static_cast<std::size_t>(code)] = code;
  // Each message has its own count, so 120 groups of one outnumber the 100 distinct item counts
  // and set the length.
  for (int i = 0; i < 120; ++i) c.logs["m" + std::to_string(i)] = 1000 + i;
  std::vector<ReportEntry> whole;
  BuildReportEntries(kKey, c, whole);
  ASSERT_EQ(whole.size(), 120u);  // 100 lists, 120 groups of messages
  ReportSeries series(kKey, c, 30);
  EXPECT_EQ(series.size(), 30u);
  EXPECT_EQ(series.unbounded_size(), 120u);
  ReportEntry e;
  for (std::size_t i = 0; i < 30; ++i) {
    ASSERT_TRUE(series.Next(e));
    // A bounded series gives the same first requests as the whole one, since Next only stops once
    // the bound is reached.
    EXPECT_EQ(e.list, whole[i].list);
    EXPECT_EQ(e.logs, whole[i].logs);
    EXPECT_EQ(e.event1, whole[i].event1);
    EXPECT_EQ(e.event2, whole[i].event2);
  }
  EXPECT_FALSE(series.Next(e));
  EXPECT_EQ(&series.key(), &kKey);  // referred to, never copied
}

TEST(RequestDocument, EveryTextFieldIsEscaped) {
  const std::string hostile = "a<b & 'c' \"d\">";
  const std::string escaped = "a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;";
  EXPECT_EQ(EscapeXmlText(hostile), escaped);
  ReportEntry e;
  // Each field gets the hostile text plus its own digit, 1 to 7, so the loop below finds every
  // field escaped; the agent also tries to close its element early.
  const UsageKey key{"</userAgent><injected/>" + hostile + "7", hostile + "3", hostile + "4",
                     hostile + "1", hostile + "2"};
  e.list = hostile + "5";
  e.logs = hostile + "6";
  const std::string xml = BuildRequestDocument(key, e, "id");
  for (int i = 1; i <= 7; ++i)
    EXPECT_NE(xml.find(escaped + std::to_string(i)), std::string::npos) << i;
  EXPECT_EQ(xml.find("<injected/>"), std::string::npos);
  // Nothing unescaped is left between the tags.
  const std::string body = std::regex_replace(xml, std::regex("<[/?]?[A-Za-z_][^<>]*>"), "");
  EXPECT_EQ(body.find_first_of("<>\"'"), std::string::npos) << body;
}

TEST(RequestDocument, FreshVisitorIds) {
  RandomVisitorIds ids;
  // Version 4 puts 4 first in the third group; the variant bits put 8, 9, a or b first in the
  // fourth.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = ids.NewVisitorId();
  const std::string b = ids.NewVisitorId();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
  ReportEntry e;
  EXPECT_NE(BuildRequestDocument(kKey, e, ids.NewVisitorId()),
            BuildRequestDocument(kKey, e, ids.NewVisitorId()));
}

}  // namespace
}  // namespace brivo::feedback
