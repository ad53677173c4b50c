/*
 * Checks the aggregate file against exact bytes, escaping round trips, list parsing tables and
 * both readers fed the same inputs. It also checks that the size limit holds to the byte on
 * reading and is kept by the writer. Further tests drive the store's numbering, writing and
 * marking, and whole aggregation passes, on scratch folders through NativeUserDataTree or
 * subclasses that fake endless files or inject busy, create, write and replace faults. The
 * ReadBackTable test runs every case through both ParseAggregateText and ReadAggregateFile, so the
 * two readers are held to one answer.
 */
#include "feedback/core/aggregate_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "feedback/core/aggregate_store.h"
#include "feedback/core/aggregation_pass.h"
#include "feedback/core/native_user_data_tree.h"
#include "feedback/testing/sender_test_support.h"
#include "feedback/tavo/tavo.h"

namespace brivo::feedback {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// The header as a user sees it, spelled out (tabs and space runs included).
const char kHeader[] =
    "# Following anonymous information is being collected from your machine.\r\n"
    "# OS, OSType \t\t\t- Operating System details\r\n"
    "# UserAgent \t\t\t- Browser details\r\n"
    "# BrivoVersion \t\t\t- Installed Brivo Player version\r\n"
    "# RenderMode \t\t\t- Represents the render mode of the MVX content.\r\n"
    "# MVXVersions \t\t\t- It is the list of MVX Versions played in browser and their count.\r\n"
    "#                         e.g. MVX10|23 means that MVX file having version 10 have been "
    "played 23 times.\r\n"
    "# QSVersions\t\t\t- It is the list of Quill Script Versions associated to MVX files and "
    "their count.\r\n"
    "#\t\t\t\t          e.g. QS2|10 means MVX file having Quill Script Version 2 have been "
    "played 10 times.\r\n"
    "# APIList               - The API List represents the collated API and its count in all "
    "played MVX files.\r\n"
    "#\t\t\t\t          API names have been encoded to reduce the network traffic.\r\n"
    "#\t\t\t\t          e.g. brivo.display3D::Context3D will be encoded as 17.\r\n"
    "# Logs                  - Logs captured from runtime while the mvx is running \r\n"
    "###################################################################################"
    "################################\r\n";

// UsageKey's field order is UserAgent, BrivoVersion, RenderMode, OS, OSType; the file writes them
// in a different order.
UsageKey SampleKey() { return {"Mozilla/5.0 (X)", "11.2.3.4", "direct", "Windows 10", "x64"}; }

// Counts are filled out of order and include zero and negative ones, so the golden text shows
// sorting and filtering.
UsageCounts SampleCounts() {
  UsageCounts c;
  c.mvx[10] = 23;
  c.mvx[9] = 1;
  // MVX255 is listed in the golden text, so it is within kMaxMvxVersion.
  c.mvx[255] = 2;
  c.mvx[20] = 0;
  c.mvx[30] = -4;  // never listed
  c.qs[3] = 5;
  // Code 137 is the highest API code kept; the out-of-range read case drops 138.
  c.api[137] = 1;
  c.api[4] = 7;
  c.logs["Error #1009"] = 3;
  c.logs["A warning"] = 1;
  // The Logs line applies no count filter, so -2 is written and read back with its sign.
  c.logs["negative"] = -2;  // every message is listed, whatever its count
  return c;
}

TEST(AggregateFile, GoldenBytes) {
  // Fourteen lines: any change to the header text changes this byte count.
  EXPECT_EQ(sizeof kHeader - 1, 1110u);  // 14 lines, CR LF each
  // MVX9 comes before MVX10 although it was set later, zero and negative counts are gone, and the
  // messages follow the map's order.
  const std::string expected = std::string(kHeader) +
                               "OS=Windows 10\r\n"
                               "OSType=x64\r\n"
                               "UserAgent=Mozilla/5.0 (X)\r\n"
                               "BrivoVersion=11.2.3.4\r\n"
                               "RenderMode=direct\r\n"
                               "MVXVersions=MVX9|1,MVX10|23,MVX255|2\r\n"
                               "QSVersions=QS3|5\r\n"
                               "APIList=4|7,137|1\r\n"
                               "Logs=A warning|1,Error #1009|3,negative|-2\r\n";
  EXPECT_EQ(FormatAggregateFile(SampleKey(), SampleCounts()), expected);
}

TEST(AggregateFile, AllZeroCountsLeaveEmptyLists) {
  // With nothing counted, every list line is still written, with an empty value.
  EXPECT_EQ(FormatAggregateFile(UsageKey{"ua", "", "", "", ""}, UsageCounts{}),
            std::string(kHeader) +
                "OS=\r\nOSType=\r\nUserAgent=ua\r\nBrivoVersion=\r\nRenderMode=\r\n"
                "MVXVersions=\r\nQSVersions=\r\nAPIList=\r\nLogs=\r\n");
}

TEST(AggregateFile, RoundTrip) {
  const std::string text = FormatAggregateFile(SampleKey(), SampleCounts());
  const AggregateFileContent back = ParseAggregateText(text);
  ASSERT_EQ(back.outcome, AggregateReadOutcome::kRead);
  EXPECT_EQ(back.key.UserAgent, "Mozilla/5.0 (X)");
  EXPECT_EQ(back.key.OS, "Windows 10");
  UsageCounts expected = SampleCounts();
  // A negative count is not written, so it reads back as 0; mvx[20] was already 0.
  expected.mvx[30] = 0;  // unlisted, so not read back
  EXPECT_EQ(back.counts, expected);
}

TEST(AggregateFile, EscapedTextRoundTrips) {
  // Key fields that hold literal escape text ("%0A", "%25") and what looks like a whole data line
  // after CR LF must all come back exactly.
  UsageKey key{"UA 50%\r\nAPIList=1|99", "1.0%0A", "mode|a,b", "Win\nX", "x%25"};
  UsageCounts counts;
  counts.logs["Error, at line 3|col 4: 100% done\r\nnext"] = 2;
  counts.logs["plain message"] = 1;
  // Written as "%252C literally", so it is not decoded into a comma on reading.
  counts.logs["%2C literally"] = 4;
  // The bar inside the message is escaped, so the bar before the count stays the only one.
  counts.logs["trailing |"] = 5;
  const std::string text = FormatAggregateFile(key, counts);
  // Plain text is written unchanged; the others cannot split an item or a line.
  EXPECT_NE(text.find("plain message|1"), std::string::npos);
  EXPECT_NE(text.find("UserAgent=UA 50%25%0D%0AAPIList=1|99\r\n"), std::string::npos);
  EXPECT_NE(text.find("Error%2C at line 3%7Ccol 4: 100%25 done%0D%0Anext|2"), std::string::npos);
  const AggregateFileContent back = ParseAggregateText(text);
  ASSERT_EQ(back.outcome, AggregateReadOutcome::kRead);
  EXPECT_EQ(back.key.UserAgent, key.UserAgent);
  EXPECT_EQ(back.key.BrivoVersion, key.BrivoVersion);
  EXPECT_EQ(back.key.RenderMode, key.RenderMode);
  EXPECT_EQ(back.key.OS, key.OS);
  EXPECT_EQ(back.key.OSType, key.OSType);
  EXPECT_EQ(back.counts.logs, counts.logs);
  // The "APIList=1|99" inside the user agent did not become a line of its own.
  EXPECT_EQ(back.counts.api[1], 0);
}

TEST(AggregateFile, UnescapeLeavesOtherPercentSequences) {
  // "%41" is not one of the five escapes, "%2c" and "%7c" decode in lower case, "%zz" is not hex
  // and the final lone "%" is kept.
  EXPECT_EQ(UnescapeField("%41%2c%7c%zz%"), "%41,|%zz%");
}

// Cases: an empty right side or a non-numeric one reads as -1; "1a2" reads only the leading 1;
// eleven-digit values clamp to INT32_MAX; an empty item, or a left side with no digit, fails the
// list.
TEST(AggregateFile, NumberedLists) {
  struct Case {
    const char* value;
    bool ok;
    std::vector<NumberedPair> pairs;
  } cases[] = {
      {"", true, {}},
      {"MVX10|23,MVX9|1", true, {{10, 23}, {9, 1}}},
      {"QS3|2,", true, {{3, 2}}},
      {" 17 | 4 ", true, {{17, 4}}},
      {"MVX10|", true, {{10, -1}}},
      {"MVX10|x", true, {{10, -1}}},
      {"MVX10|-3", true, {{10, -3}}},
      {"1a2|5", true, {{1, 5}}},
      {"MVX10|2,,MVX9|1", false, {}},
      {"MVX|2", false, {}},
      {"MVX10", false, {}},  // no "|": both sides empty
      {",MVX9|1", false, {}},
      {"99999999999|99999999999", true, {{2147483647, 2147483647}}},
  };
  for (const Case& c : cases) {
    std::vector<NumberedPair> pairs;
    EXPECT_EQ(ParseNumberedList(c.value, pairs), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(pairs, c.pairs) << c.value;
    }
  }
}

TEST(AggregateFile, LogLists) {
  using Pairs = std::vector<std::pair<std::string, std::int32_t>>;
  // An empty value gives no pairs.
  EXPECT_EQ(ParseLogList(""), Pairs{});
  // " b c " is stripped to "b c", "|3" gives an empty message, "d" without a bar gives ("", -1)
  // and "e|x" gives a count of -1.
  EXPECT_EQ(ParseLogList("a|1, b c |2,|3,d,e|x"),
            (Pairs{{"a", 1}, {"b c", 2}, {"", 3}, {"", -1}, {"e", -1}}));
}

// The file is header + `data`; checks what reading it gives.
TEST(AggregateFile, ReadBackTable) {
  // Most cases put the header in front, so their data lines follow the header comment lines.
  const std::string header(kHeader);
  struct Case {
    const char* name;
    std::string text;
    AggregateReadOutcome outcome;
    std::function<void(const AggregateFileContent&)> check;
  } cases[] = {
      {"MVX300 ignored", header + "MVXVersions=MVX300|4,MVX10|2\r\n", AggregateReadOutcome::kRead,
       [](const AggregateFileContent& c) {
         // MVX300 lies past kMaxMvxVersion and is dropped without failing the file.
         UsageCounts expected;
         expected.mvx[10] = 2;
         EXPECT_EQ(c.counts, expected);
       }},
      {"empty item", header + "MVXVersions=MVX10|2,,MVX9|1\r\n", AggregateReadOutcome::kUnreadable,
       nullptr},
      {"QS1 ignored", header + "QSVersions=QS1|5,QS3|2\r\n", AggregateReadOutcome::kRead,
       [](const AggregateFileContent& c) {
         // Only QS2 and QS3 have slots; QS1 is ignored.
         EXPECT_EQ(c.counts.qs[3], 2);
         EXPECT_EQ(c.counts.qs[1], 0);
       }},
      {"API codes out of range", header + "APIList=0|5,138|5,137|1\r\n",
       AggregateReadOutcome::kRead,
       [](const AggregateFileContent& c) {
         // Codes 0 and 138 fall outside 1..kApiCount and are dropped.
         UsageCounts expected;
         expected.api[137] = 1;
         EXPECT_EQ(c.counts, expected);
       }},
      {"#status=true", "#status=true\r\n" + header + "UserAgent=a\r\n",
       AggregateReadOutcome::kAlreadySent, nullptr},
      {"# status = true with blanks", "# status = true \r\n" + header,
       AggregateReadOutcome::kAlreadySent, nullptr},
      {"#status=false", "#status=false\r\n" + header + "UserAgent=a\r\nLogs=m|2,m|3\r\n",
       AggregateReadOutcome::kRead,
       [](const AggregateFileContent& c) {
         // "#status=false" is not the marker, and the first line is never parsed as data.
         EXPECT_EQ(c.key.UserAgent, "a");
         // The repeated message adds up: 2 + 3.
         EXPECT_EQ(c.counts.logs.at("m"), 5);
       }},
      {"first byte not #", " " + header, AggregateReadOutcome::kUnreadable, nullptr},
      {"empty file", "", AggregateReadOutcome::kUnreadable, nullptr},
      {"unknown name", header + "OS=x\r\nVersion=1\r\n", AggregateReadOutcome::kUnreadable,
       nullptr},
      {"blank line and line without =", header + "OS=x\r\n\r\nnothing here\r\nOSType=y",
       AggregateReadOutcome::kRead,
       [](const AggregateFileContent& c) {
         // The blank line and "nothing here" are skipped, and the last line is read although it
         // has no line end.
         EXPECT_EQ(c.key.OS, "x");
         EXPECT_EQ(c.key.OSType, "y");
       }},
      {"# after the data is a name", header + "OS=x\r\n#OSType=y\r\n",
       AggregateReadOutcome::kUnreadable, nullptr},
      {"LF line ends", "#\nOS= a b \nUserAgent=\tu\n", AggregateReadOutcome::kRead,
       [](const AggregateFileContent& c) {
         // A lone "#" is enough for a first line; values are stripped of spaces and tabs.
         EXPECT_EQ(c.key.OS, "a b");
         EXPECT_EQ(c.key.UserAgent, "u");
       }},
  };
  // Each case is written to one scratch file and read back from disk by the streaming reader.
  ScratchDir dir;
  NativeUserDataTree files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both readers: text in memory, and the file through the streaming line reader.
    const AggregateFileContent parsed = ParseAggregateText(c.text);
    WriteFile(dir.File("f"), c.text);
    const AggregateFileContent read = ReadAggregateFile(files, dir.File("f"));
    EXPECT_EQ(parsed.outcome, c.outcome);
    EXPECT_EQ(read.outcome, c.outcome);
    if (c.check) {
      c.check(parsed);
      c.check(read);
    }
  }
  // A path that does not exist fails to open and reads as unreadable.
  EXPECT_EQ(ReadAggregateFile(files, dir.File("missing")).outcome,
            AggregateReadOutcome::kUnreadable);
}

TEST(AggregateFile, LinesLongerThanAnyBufferReadWhole) {
  // About 100 bytes per message times 9000 gives roughly 900 KB on one line, under the 1 MiB
  // limit.
  UsageCounts counts;
  // 900 KB of messages on one Logs line, straddling many 64 KiB read buffers.
  for (int i = 0; i < 9000; ++i)
    counts.logs["message number " + std::to_string(i) + std::string(80, 'x')] = i + 1;
  const std::string text = FormatAggregateFile(UsageKey{"ua", "v", "m", "os", "a"}, counts);
  ASSERT_GT(text.size(), 900'000u);
  ASSERT_LE(text.size(), kMaxAggregateFileBytes);
  ScratchDir dir;
  WriteFile(dir.File("big"), text);
  NativeUserDataTree files;
  const AggregateFileContent read = ReadAggregateFile(files, dir.File("big"));
  ASSERT_EQ(read.outcome, AggregateReadOutcome::kRead);
  EXPECT_EQ(read.counts.logs, counts.logs);
}

// A file that reads as "#" and then `length` bytes of `fill` without a line break, made up as
// it is read, with a count of the bytes handed out.
class EndlessLineFiles : public UserDataTree {
 public:
  // The file is length_ bytes of filler plus one leading "#".
  explicit EndlessLineFiles(std::uint64_t length) : length_(length) {}
  // Bytes handed out so far by the readers this tree opens; the test reads it afterwards.
  std::uint64_t served = 0;

  std::string Join(const std::string& folder, const std::string& name) override {
    return folder + "/" + name;
  }
  bool Reaches(const std::string&) override { return true; }
  std::unique_ptr<DataFileReader> OpenRead(const std::string&, OpenStatus& status) override {
    status = OpenStatus::kOk;
    return std::make_unique<Reader>(*this);
  }
  bool List(const std::string&, std::vector<TreeEntry>&) override { return false; }
  std::unique_ptr<DataFileWriter> CreateNew(const std::string&, OpenStatus& status,
                                            NewFile) override {
    status = OpenStatus::kFailed;
    return nullptr;
  }
  OpenStatus CreateFolder(const std::string&) override { return OpenStatus::kFailed; }
  bool Replace(const std::string&, const std::string&) override { return false; }
  bool Delete(const std::string&) override { return false; }

 private:
  class Reader : public DataFileReader {
   public:
    explicit Reader(EndlessLineFiles& files) : files_(files) {}
    std::optional<std::uint64_t> Size() override { return files_.length_ + 1; }
    std::size_t Read(char* buffer, std::size_t capacity) override {
      // Counts down what is left; once everything is served, Read returns 0 and the reader sees
      // the end.
      const std::uint64_t left = files_.length_ + 1 - files_.served;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
      // Only byte 0 is "#"; no LF ever comes, so the reader's carried-over line just grows until
      // the size check stops it.
      for (std::size_t i = 0; i < n; ++i) buffer[i] = files_.served + i == 0 ? '#' : 'x';
      files_.served += n;
      return n;
    }
    bool Failed() const override { return false; }

   private:
    EndlessLineFiles& files_;
  };
  std::uint64_t length_;
};

// A file the user dropped, larger than any the writer makes, is refused at the file limit,
// not read whole (the fixture is made up as it is read; the service would read gigabytes).
TEST(AggregateFile, ALargeFileIsRefusedAtTheFileLimit) {
  // 3 MiB of one line; without the limit check the whole line would be gathered in memory.
  EndlessLineFiles files(3 * kMaxAggregateFileBytes);
  EXPECT_EQ(ReadAggregateFile(files, "FeedbackData2018-12-06-1.txt").outcome,
            AggregateReadOutcome::kUnreadable);
  // One read buffer past the limit at most.
  EXPECT_LE(files.served, kMaxAggregateFileBytes + 64 * 1024);
  EXPECT_GE(files.served, kMaxAggregateFileBytes);
}

// Files up to the limit are read; one byte more makes the file unreadable, for both readers,
// with or without a final line end.
TEST(AggregateFile, TheFileLimitHoldsToTheByte) {
  // Most cases put the header in front, and "Logs=" is the only data line.
  const std::string header(kHeader);
  const std::string head = "Logs=";
  // Many messages of the longest length kept: the cut on reading changes none of them.
  auto logs_of = [](std::size_t bytes) {
    std::string logs;
    for (int i = 0; logs.size() < bytes; ++i) {
      if (!logs.empty()) logs += ',';
      // Each message is a six-digit number plus kMaxLogMessageBytes - 6 fillers, exactly the
      // longest length kept, so the cut on reading leaves it whole.
      logs += std::to_string(100000 + i) + std::string(kMaxLogMessageBytes - 6, 'm') + "|1";
    }
    // The last item may be cut anywhere, even inside "|1"; a cut item still parses, with a shorter
    // message or a -1 count.
    return logs.substr(0, bytes);
  };
  // fill is what remains after the header and "Logs=": fill - 2 bytes of list plus CR LF makes
  // exactly kMaxAggregateFileBytes.
  const std::size_t fill = kMaxAggregateFileBytes - header.size() - head.size();
  const struct {
    const char* name;
    std::string text;
    AggregateReadOutcome outcome;
  } cases[] = {
      {"file at the limit, line end last", header + head + logs_of(fill - 2) + "\r\n",
       AggregateReadOutcome::kRead},
      {"file one byte over, line end last", header + head + logs_of(fill - 1) + "\r\n",
       AggregateReadOutcome::kUnreadable},
      {"file at the limit without line end", header + head + logs_of(fill),
       AggregateReadOutcome::kRead},
      {"file one byte over without line end", header + head + logs_of(fill + 1),
       AggregateReadOutcome::kUnreadable},
  };
  ScratchDir dir;
  NativeUserDataTree files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseAggregateText(c.text).outcome, c.outcome);
    WriteFile(dir.File("f"), c.text);
    const AggregateFileContent read = ReadAggregateFile(files, dir.File("f"));
    EXPECT_EQ(read.outcome, c.outcome);
    if (c.outcome == AggregateReadOutcome::kRead) {
      EXPECT_GT(read.counts.logs.size(), 200u);
      // The first message, at the full kept length, reads back whole with its count.
      EXPECT_EQ(read.counts.logs.at("100000" + std::string(kMaxLogMessageBytes - 6, 'm')), 1);
    }
  }
}

// However many messages an entry gathers, the writer keeps the file within the limit, so the
// reader never refuses a file the service wrote; the messages that fit are kept whole.
TEST(AggregateFile, TheWriterKeepsTheFileWithinTheLimit) {
  UsageCounts counts;
  // 1,000 messages of 4,000 bytes, each escaped to three times its size: 12 MB.
  const std::size_t message_bytes = 4000;
  for (int i = 0; i < 1000; ++i) {
    // A four-digit number plus 3996 commas: 4000 bytes, which escape to 3 × 3996 + 4 = 11992.
    counts.logs[std::to_string(1000 + i) + std::string(message_bytes - 4, ',')] = i + 1;
  }
  // A short one after them in map order still fits.
  counts.logs["~last"] = 7;
  // Each of the three fields is as long as extraction keeps and made of a byte that escapes to
  // three, the largest key the writer can meet.
  const UsageKey key{std::string(kMaxKeyFieldBytes, '%'), std::string(kMaxKeyFieldBytes, '\n'),
                     std::string(kMaxKeyFieldBytes, '\r'), "os", "a"};
  const std::string text = FormatAggregateFile(key, counts);
  EXPECT_LE(text.size(), kMaxAggregateFileBytes);
  // Messages are left out only when they do not fit, so the space left unused is smaller than one
  // escaped message.
  EXPECT_GT(text.size(), kMaxAggregateFileBytes - 3 * message_bytes);
  ScratchDir dir;
  WriteFile(dir.File("big"), text);
  NativeUserDataTree files;
  const AggregateFileContent read = ReadAggregateFile(files, dir.File("big"));
  ASSERT_EQ(read.outcome, AggregateReadOutcome::kRead);
  // The key fits within the limit and comes back whole.
  EXPECT_TRUE(SameUsageKey(read.key, key));
  // The 12 MB of messages cannot fit in 1 MiB, so some are left out.
  ASSERT_LT(read.counts.logs.size(), counts.logs.size());
  EXPECT_GT(read.counts.logs.size(), 50u);
  // Each message kept comes back whole with its own count, none cut.
  for (const auto& [message, count] : read.counts.logs) EXPECT_EQ(counts.logs.at(message), count);
  EXPECT_EQ(read.counts.logs.at("~last"), 7);
}

// A file written by hand costs no more further on than one the service wrote: its key fields
// and messages are cut where the extraction cuts them, never inside a UTF-8 sequence, and
// messages equal up to the cut count together.
TEST(AggregateFile, LongFieldsOfAHandWrittenFileAreCutOnReading) {
  // A three-byte UTF-8 sequence, placed so that it straddles the cut.
  const std::string euro = "\xE2\x82\xAC";
  // The sequence starts one byte before the cut, so the cut falls before it and only the "a" run
  // remains.
  const std::string agent = std::string(kMaxKeyFieldBytes - 1, 'a') + euro + "tail";
  // The sequence starts two bytes before the cut, so both messages, which differ only after it,
  // cut to the same "m" run.
  const std::string message = std::string(kMaxLogMessageBytes - 2, 'm') + euro;
  const std::string text = std::string(kHeader) + "UserAgent=" + agent +
                           "\r\nOS=" + std::string(3 * kMaxKeyFieldBytes, 'o') +
                           "\r\nLogs=" + message + "x|2," + message + "y|3\r\n";
  const AggregateFileContent read = ParseAggregateText(text);
  ASSERT_EQ(read.outcome, AggregateReadOutcome::kRead);
  EXPECT_EQ(read.key.UserAgent, std::string(kMaxKeyFieldBytes - 1, 'a'));
  EXPECT_EQ(read.key.OS, std::string(kMaxKeyFieldBytes, 'o'));
  // The two cut messages merge into one entry: 2 + 3 = 5.
  EXPECT_EQ(read.counts.logs, (LogCounts{{std::string(kMaxLogMessageBytes - 2, 'm'), 5}}));
}

TEST(AggregateStore, SequenceNumbersNeverOverwrite) {
  ScratchDir dir;
  NativeUserDataTree files;
  // Files 1 and 3 already exist; their contents must be left untouched.
  WriteFile(dir.File("FeedbackData2018-12-06-1.txt"), "unsent earlier pass");
  WriteFile(dir.File("FeedbackData2018-12-06-3.txt"), "another");
  UsageAggregate aggregate;
  aggregate.Merge({"a", "", "", "", ""}, UsageCounts{});
  aggregate.Merge({"b", "", "", "", ""}, UsageCounts{});
  std::int32_t sequence = 1;
  // Two entries are written, taking the free numbers 2 and 4; sequence ends at 5, the next number
  // to try.
  EXPECT_EQ(WriteAggregateFiles(aggregate, files, dir.path(), "2018-12-06", sequence), 2);
  EXPECT_EQ(sequence, 5);
  EXPECT_EQ(ReadFile(dir.File("FeedbackData2018-12-06-1.txt")), "unsent earlier pass");
  EXPECT_EQ(ReadFile(dir.File("FeedbackData2018-12-06-3.txt")), "another");
  EXPECT_EQ(ParseAggregateText(ReadFile(dir.File("FeedbackData2018-12-06-2.txt"))).key.UserAgent,
            "a");
  EXPECT_EQ(ParseAggregateText(ReadFile(dir.File("FeedbackData2018-12-06-4.txt"))).key.UserAgent,
            "b");
}

// Native files with faults on demand.
class FaultyFiles : public NativeUserDataTree {
 public:
  std::set<std::string> busy;
  bool fail_create = false;
  bool fail_write = false;
  bool fail_replace = false;

  std::unique_ptr<DataFileReader> OpenRead(const std::string& path, OpenStatus& status) override {
    if (busy.count(path)) {
      status = OpenStatus::kBusy;
      return nullptr;
    }
    return NativeUserDataTree::OpenRead(path, status);
  }
  using NativeUserDataTree::CreateNew;
  std::unique_ptr<DataFileWriter> CreateNew(const std::string& path, OpenStatus& status,
                                            NewFile kind) override {
    if (fail_create) {
      status = OpenStatus::kFailed;
      return nullptr;
    }
    return Wrap(NativeUserDataTree::CreateNew(path, status, kind));
  }
  bool Replace(const std::string& from, const std::string& to) override {
    return !fail_replace && NativeUserDataTree::Replace(from, to);
  }

 private:
  class HalfWriter : public DataFileWriter {
   public:
    explicit HalfWriter(std::unique_ptr<DataFileWriter> inner) : inner_(std::move(inner)) {}
    // Writes half the bytes and reports failure, so the store under test has a partial file on
    // disk to clean up.
    bool Append(const char* bytes, std::size_t size) override {
      inner_->Append(bytes, size / 2);
      return false;
    }
    bool Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<DataFileWriter> inner_;
  };
  std::unique_ptr<DataFileWriter> Wrap(std::unique_ptr<DataFileWriter> w) {
    if (w && fail_write) return std::make_unique<HalfWriter>(std::move(w));
    return w;
  }
};

TEST(AggregateStore, FailedWritesStopAndLeaveNoPartialFile) {
  ScratchDir dir;
  FaultyFiles files;
  UsageAggregate aggregate;
  aggregate.Merge({"a", "", "", "", ""}, UsageCounts{});
  aggregate.Merge({"b", "", "", "", ""}, UsageCounts{});
  std::int32_t sequence = 1;
  files.fail_write = true;
  // The first failed write stops the whole run: no file counts as written.
  EXPECT_EQ(WriteAggregateFiles(aggregate, files, dir.path(), "2018-12-06", sequence), 0);
  // The partial file the half write left behind was removed.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  files.fail_write = false;
  files.fail_create = true;
  EXPECT_EQ(WriteAggregateFiles(aggregate, files, dir.path(), "2018-12-06", sequence), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AggregateStore, MarkingPrependsTheMarkerAtAnySize) {
  ScratchDir dir;
  NativeUserDataTree files;
  const std::string small = FormatAggregateFile(SampleKey(), SampleCounts());
  std::string large = small;
  // Far past kMaxAggregateFileBytes: marking has to prepend whatever the file's size.
  large.resize(6u << 20, 'x');  // beyond the dump size limit
  for (const std::string& content : {small, large}) {
    WriteFile(dir.File("FeedbackData2018-12-06-1.txt"), content);
    ASSERT_TRUE(MarkAggregateFileSent(files, dir.path(), "FeedbackData2018-12-06-1.txt"));
    const std::string marked = ReadFile(dir.File("FeedbackData2018-12-06-1.txt"));
    // 14 is the length of kSentMarker.
    EXPECT_EQ(marked.size(), content.size() + 14);
    EXPECT_EQ(marked, "#status=true\r\n" + content);
    // The temporary file used for marking is gone once the marked copy replaces the original.
    EXPECT_FALSE(
        std::filesystem::exists(dir.File(MarkingTempName("FeedbackData2018-12-06-1.txt"))));
  }
  // The last marked file is the 6 MiB one; the streaming reader still answers kAlreadySent,
  // because the first 64 KiB read holds the marker line and the reading stops there.
  EXPECT_EQ(ReadAggregateFile(files, dir.File("FeedbackData2018-12-06-1.txt")).outcome,
            AggregateReadOutcome::kAlreadySent);
}

TEST(AggregateStore, FailedMarkingLeavesTheFileAsItWas) {
  ScratchDir dir;
  FaultyFiles files;
  const std::string content = FormatAggregateFile(SampleKey(), SampleCounts());
  const std::string name = "FeedbackData2018-12-06-1.txt";
  WriteFile(dir.File(name), content);
  files.fail_write = true;
  // A failed write during marking is reported and leaves the original as it was.
  EXPECT_FALSE(MarkAggregateFileSent(files, dir.path(), name));
  files.fail_write = false;
  files.fail_replace = true;
  EXPECT_FALSE(MarkAggregateFileSent(files, dir.path(), name));
  EXPECT_EQ(ReadFile(dir.File(name)), content);
  EXPECT_FALSE(std::filesystem::exists(dir.File(MarkingTempName(name))));
  // Marking a file that does not exist fails and does not create it.
  EXPECT_FALSE(MarkAggregateFileSent(files, dir.path(), "FeedbackData-missing.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("FeedbackData-missing.txt")));
}

// One report from the stream writer: version 1, a user agent and one API name.
std::string Dump(const char* ua, const char* api) {
  NativeTavo::UsageStreamWriter w;
  w.item(".tlm.version", 1);
  w.item(".analytics.useragent", ua);
  w.item(".analytics.api", api);
  return std::string(reinterpret_cast<const char*>(w.data()), w.size());
}

TEST(AggregationPass, MergesDeletesAndWrites) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("in"));
  std::filesystem::create_directories(dir.File("out"));
  FaultyFiles files;
  const std::string one = dir.File("in/1"), two = dir.File("in/2"), open = dir.File("in/3"),
                    bad = dir.File("in/4");
  WriteFile(one, Dump("ua", "brivo.display::Bitmap"));
  WriteFile(two, Dump("ua", "brivo.display::Bitmap"));
  WriteFile(open, Dump("other", "brivo.display::Bitmap"));
  // A dump of filler bytes that the pass refuses and deletes.
  WriteFile(bad, std::string(5'253'121, 'x'));
  // Made busy, so the pass counts it as busy and leaves it in place.
  files.busy.insert(open);
  ApiNameMap api;
  UsageReportExtractor first(api, {"Windows 7", "x86"});
  UsageAggregate aggregate;
  // Each pass names the machine it runs on: the first pass's file says "Windows 7", the
  // second's "Windows 10" (how one entry keeps the first OS: the next test).
  const std::vector<std::string> dumps = {one, open, bad};
  // First pass: one dump extracted, one busy, one refused, and one file written as number 1.
  AggregationSummary s =
      RunAggregationPass(files, first, aggregate, dumps, dir.File("out"), "2018-12-06");
  UsageReportExtractor second(api, {"Windows 10", "x64"});
  EXPECT_EQ(s.extracted, 1);
  EXPECT_EQ(s.busy, 1);
  EXPECT_EQ(s.refused, 1);
  EXPECT_EQ(s.written, 1);
  // Writing empties the aggregate, so the second pass starts fresh.
  EXPECT_TRUE(aggregate.empty());
  EXPECT_FALSE(std::filesystem::exists(one));
  EXPECT_FALSE(std::filesystem::exists(bad));
  EXPECT_TRUE(std::filesystem::exists(open));  // still being written: left for later

  // Same day, second pass: a new number, the first file kept.
  files.busy.clear();
  // Both dumps now extract; the two entries take numbers 2 and 3 because 1 exists.
  s = RunAggregationPass(files, second, aggregate, {two, open}, dir.File("out"), "2018-12-06");
  EXPECT_EQ(s.written, 2);
  const auto f1 = ParseAggregateText(ReadFile(dir.File("out/FeedbackData2018-12-06-1.txt")));
  const auto f2 = ParseAggregateText(ReadFile(dir.File("out/FeedbackData2018-12-06-2.txt")));
  const auto f3 = ParseAggregateText(ReadFile(dir.File("out/FeedbackData2018-12-06-3.txt")));
  EXPECT_EQ(f1.key.OS, "Windows 7");
  EXPECT_EQ(f2.key.UserAgent, "other");
  EXPECT_EQ(f3.key.UserAgent, "ua");
  // The "ua" entry of this pass carries this extractor's OS, not the one in file 1.
  EXPECT_EQ(f3.key.OS, "Windows 10");
  // Code 4 is the one the map gives this API name; one dump counted it once.
  EXPECT_EQ(f3.counts.api[4], 1);
}

// Two dumps of one user agent, version and mode, extracted under two OS names into one
// aggregate: one entry, one file, the first OS name and type in it, the counts of both.
TEST(AggregationPass, TwoDumpsOfOneKeyGiveOneFileWithTheFirstOs) {
  ScratchDir dir;
  NativeUserDataTree files;
  WriteFile(dir.File("1"), Dump("ua", "brivo.display::Bitmap"));
  WriteFile(dir.File("2"), Dump("ua", "brivo.display::Bitmap"));
  ApiNameMap api;
  UsageReportExtractor seven(api, {"Windows 7", "x86"});
  UsageReportExtractor ten(api, {"Windows 10", "x64"});
  UsageAggregate aggregate;
  // Both dumps share user agent, version and mode; only the OS names differ.
  EXPECT_EQ(seven.ExtractFile(files, dir.File("1"), aggregate).outcome,
            ExtractionOutcome::kComplete);
  EXPECT_EQ(ten.ExtractFile(files, dir.File("2"), aggregate).outcome, ExtractionOutcome::kComplete);
  std::int32_t sequence = 1;
  // One file: the second dump merged into the first's entry.
  EXPECT_EQ(WriteAggregateFiles(aggregate, files, dir.path(), "2018-12-06", sequence), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("FeedbackData2018-12-06-2.txt")));
  const auto f = ParseAggregateText(ReadFile(dir.File("FeedbackData2018-12-06-1.txt")));
  EXPECT_EQ(f.key.OS, "Windows 7");
  EXPECT_EQ(f.key.OSType, "x86");
  // Counts from both dumps add up.
  EXPECT_EQ(f.counts.api[4], 2);
}

// A dump in which every report brings a new user agent: one pass makes at most the entry cap of
// files; the reports past it are dropped, the dump is still consumed.
TEST(AggregationPass, NewEntriesPastTheCapAreDropped) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("in"));
  NativeUserDataTree files;
  NativeTavo::UsageStreamWriter w;
  // Thirty reports, each with a new user agent, so each would open a new entry.
  for (int i = 0; i < 30; ++i) {
    w.item(".tlm.version", 1);
    w.item(".analytics.useragent", ("agent " + std::to_string(i)).c_str());
    w.item(".analytics.api", "brivo.display::Bitmap");
  }
  WriteFile(dir.File("in/hostile"), std::string(reinterpret_cast<const char*>(w.data()), w.size()));
  ApiNameMap api;
  UsageReportExtractor extractor(api, {"Windows 10", "x64"});
  UsageAggregate aggregate;
  const auto s = RunAggregationPass(files, extractor, aggregate, {dir.File("in/hostile")},
                                    dir.path(), "2018-12-06", PassCaps{20, kMaxDatedFolderBytes});
  EXPECT_EQ(s.written, 20);
  // The ten reports past the cap are counted as refused entries, not written.
  EXPECT_EQ(s.refused_entries, 10u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("FeedbackData2018-12-06-21.txt")));
  // The dump is deleted even though part of it was dropped.
  EXPECT_FALSE(std::filesystem::exists(dir.File("in/hostile")));
}

// A dated folder reads dumps until its byte cap; the one that crosses it still counts, the
// rest of that folder are deleted unread; another folder has its own count. Below the caps
// (the default ones here) nothing is dropped.
TEST(AggregationPass, ADatedFolderReadsDumpsUpToItsByteCap) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("a"));
  std::filesystem::create_directories(dir.File("b"));
  NativeUserDataTree files;
  WriteFile(dir.File("a/1"), Dump("ua1", "brivo.display::Bitmap"));
  WriteFile(dir.File("a/2"), Dump("ua2", "brivo.display::Bitmap"));
  WriteFile(dir.File("a/3"), Dump("ua3", "brivo.display::Bitmap"));
  WriteFile(dir.File("b/1"), Dump("ub1", "brivo.display::Bitmap"));
  const std::vector<std::string> dumps = {dir.File("a/1"), dir.File("a/2"), dir.File("a/3"),
                                          dir.File("b/1")};
  // The cap is set to one dump's size plus one byte: a/1 stays under it, a/2 crosses it.
  const std::uint64_t one = std::filesystem::file_size(dir.File("a/1"));
  ApiNameMap api;
  UsageReportExtractor extractor(api, {"Windows 10", "x64"});
  UsageAggregate aggregate;
  std::filesystem::create_directories(dir.File("capped"));
  const auto capped = RunAggregationPass(files, extractor, aggregate, dumps, dir.File("capped"),
                                         "2018-12-06", PassCaps{kMaxPassEntries, one + 1});
  // a/2 crosses the cap and still counts; b/1 is in another folder, with its own count.
  EXPECT_EQ(capped.extracted, 3);  // a/1, a/2 (crossing the cap), b/1
  EXPECT_EQ(capped.over_cap, 1);   // a/3
  EXPECT_EQ(capped.written, 3);
  // Every dump is gone, whether it was extracted or deleted unread.
  for (const std::string& dump : dumps) EXPECT_FALSE(std::filesystem::exists(dump)) << dump;

  for (const char* name : {"a/1", "a/2", "a/3", "b/1"}) {
    // Each dump now carries its own path as the user agent, so there are four distinct entries.
    WriteFile(dir.File(name), Dump(name, "brivo.display::Bitmap"));
  }
  std::filesystem::create_directories(dir.File("free"));
  const auto free =
      RunAggregationPass(files, extractor, aggregate, dumps, dir.File("free"), "2018-12-06");
  // Under the default caps all four dumps are extracted and nothing is dropped.
  EXPECT_EQ(free.extracted, 4);
  EXPECT_EQ(free.over_cap, 0);
  EXPECT_EQ(free.refused_entries, 0u);
  EXPECT_EQ(free.written, 4);
}

}  // namespace
}  // namespace brivo::feedback
