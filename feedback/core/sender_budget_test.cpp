// What the sender's whole way from dumps to requests may cost, on the inputs built to make it
// cost the most: each row is one hostile input (dumps a local process sent, or files the user
// wrote into their own folder), taken through the aggregation pass, the reading of the
// aggregate files and the building of every request document, with the heap counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregation_pass.h"
#include "feedback/core/native_user_data_tree.h"
#include "feedback/core/report_request.h"
#include "feedback/testing/sender_test_support.h"
#include "testing/heap_counter.h"

namespace brivo::feedback {
namespace {

namespace fs = std::filesystem;

// Peak heap of a whole row, far below the 2 GiB of the shipped 32-bit service.
constexpr std::size_t kHeapBudget = std::size_t{64} << 20;
// What one pass may write: each entry's file holds its key and messages escaped (at most three
// bytes a byte of charged text) beside a header and three numbered lists under 16 KiB.
constexpr std::uint64_t kWrittenBudget = 3 * kMaxPassTextBytes + kMaxPassEntries * (16u << 10);
// One request document: 250 messages and five key fields, each escaped to at most six bytes a
// byte, beside the list of at most 394 item names and the fixed text.
constexpr std::size_t kDocumentBudget =
    6 * (kMaxMessagesPerRequest * (kMaxLogMessageBytes + 1) + 5 * kMaxKeyFieldBytes) + 8192;

// A report stream written byte by byte, so that a text of megabytes is written once and then
// referenced by index (the stream writer would look each repeated text up by its bytes).
class DumpBuilder {
 public:
  // A new text sent as the value of an item that is not read; its index for ItemRef().
  std::uint32_t Define(const std::string& text) {
    Head(".tlm.meta");
    bytes_ += '\x06';
    return Text(text);
  }

  // An item whose value is a new text or the text of `index`.
  void Item(const std::string& key, const std::string& value) {
    Head(key);
    bytes_ += '\x06';
    Text(value);
  }
  void ItemRef(const std::string& key, std::uint32_t index) {
    Head(key);
    bytes_ += '\x06';
    Ref(index);
  }
  void Item(const std::string& key, std::uint32_t value) {
    Head(key);
    bytes_ += '\x04';
    U29(value);
  }
  std::size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  void Head(const std::string& key) {
    bytes_ += '\x0A';
    if (first_) {
      bytes_ += '\x23';  // inline traits, two sealed members
      Text("UsageItem");
      Text("key");
      Text("value");
      first_ = false;
    } else {
      bytes_ += '\x01';  // the first traits of the stream
    }
    bytes_ += '\x06';  // the key, a string
    auto found = keys_.find(key);
    if (found == keys_.end()) {
      keys_.emplace(key, Text(key));
    } else {
      Ref(found->second);
    }
  }
  std::uint32_t Text(const std::string& text) {
    U29(static_cast<std::uint32_t>(text.size()) * 2 + 1);
    bytes_ += text;
    return next_++;
  }
  void Ref(std::uint32_t index) { U29(index * 2); }
  void U29(std::uint32_t v) {
    if (v < 0x80) {
      bytes_ += static_cast<char>(v);
    } else if (v < 0x4000) {
      bytes_ += static_cast<char>(v >> 7 | 0x80);
      bytes_ += static_cast<char>(v & 0x7F);
    } else if (v < 0x200000) {
      bytes_ += static_cast<char>(v >> 14 | 0x80);
      bytes_ += static_cast<char>((v >> 7 & 0x7F) | 0x80);
      bytes_ += static_cast<char>(v & 0x7F);
    } else {
      bytes_ += static_cast<char>(v >> 22 | 0x80);
      bytes_ += static_cast<char>((v >> 15 & 0x7F) | 0x80);
      bytes_ += static_cast<char>((v >> 8 & 0x7F) | 0x80);
      bytes_ += static_cast<char>(v & 0xFF);
    }
  }

  std::string bytes_;
  std::uint32_t next_ = 0;
  bool first_ = true;
  std::unordered_map<std::string, std::uint32_t> keys_;
};

// One long agent sent once, then reports of it with a new player version and a message each.
std::string LongAgentTimesVersions() {
  DumpBuilder d;
  const std::uint32_t agent = d.Define(std::string(4u << 20, 'a'));
  const std::uint32_t message = d.Define("x");
  for (std::uint32_t i = 0; d.size() < kMaxReportFileBytes - 64; ++i) {
    d.Item(".tlm.version", 3u);
    d.ItemRef(".analytics.useragent", agent);
    d.Item(".analytics.player.version", "v" + std::to_string(i));
    d.ItemRef(".analytics.log", message);
  }
  return d.bytes();
}

// Nine messages of half a megabyte each, reported by a thousand agents.
std::string LongMessagesTimesAgents() {
  DumpBuilder d;
  std::vector<std::uint32_t> messages;
  for (char c = '1'; c <= '9'; ++c) messages.push_back(d.Define(std::string(512u << 10, c)));
  for (int i = 0; i < 1000; ++i) {
    d.Item(".tlm.version", 3u);
    d.Item(".analytics.useragent", "agent " + std::to_string(i));
    for (std::uint32_t m : messages) d.ItemRef(".analytics.log", m);
  }
  return d.bytes();
}

// A hundred messages of the longest length kept, each reported by three hundred agents: every
// entry would hold a copy of every message.
std::string ManyMessagesTimesAgents() {
  DumpBuilder d;
  std::vector<std::uint32_t> messages;
  for (int i = 0; i < 100; ++i)
    messages.push_back(
        d.Define(std::to_string(1000 + i) + std::string(kMaxLogMessageBytes - 4, 'm')));
  for (int i = 0; i < 300; ++i) {
    d.Item(".tlm.version", 3u);
    d.Item(".analytics.useragent", "agent " + std::to_string(i));
    for (std::uint32_t m : messages) d.ItemRef(".analytics.log", m);
  }
  return d.bytes();
}

// One entry (a long agent) whose messages all have counts of their own: each round adds a
// message and reports every message once more, so that the i-th message from the end has
// count i. A series of as many requests as distinct counts.
std::string OneEntryTimesManyCounts() {
  DumpBuilder d;
  d.Item(".analytics.useragent", std::string(1u << 20, 'u'));
  const std::size_t limit = kMaxReportFileBytes - 64;
  std::vector<std::uint32_t> messages;
  while (d.size() < limit) {
    messages.push_back(d.Define("m" + std::to_string(messages.size())));
    for (std::uint32_t m : messages) {
      if (d.size() >= limit) break;
      d.ItemRef(".analytics.log", m);
    }
  }
  return d.bytes();
}

struct RowFigures {
  std::size_t peak_heap = 0;
  std::uint64_t written = 0;  // bytes of aggregate files the pass wrote
  std::size_t files = 0;      // aggregate files read back (and unreadable ones)
  std::size_t largest_file = 0;
  std::size_t most_requests = 0;  // of one file
  std::size_t requests = 0;
  std::size_t largest_document = 0;
  AggregationSummary pass;
};

class Budget {
 public:
  Budget() { fs::create_directories(Day()); }
  std::string Folder() const { return dir_.File("FeedbackData"); }
  std::string Day() const { return Folder() + "/Intermediate/05-12-2018"; }

  // The pass over the dumps written so far, then every aggregate file of the folder read back
  // and sent as documents, under one heap count.
  RowFigures Run() {
    std::vector<std::string> dumps;
    for (const auto& f : fs::directory_iterator(Day())) dumps.push_back(f.path().string());
    std::sort(dumps.begin(), dumps.end());
    const std::set<std::string> before = Names();
    RowFigures r;
    const brivo::testing::HeapPeak heap;
    {
      static const ApiNameMap api;
      UsageReportExtractor extractor(api, {"Windows 10", "x64"});
      UsageAggregate aggregate;
      r.pass = RunAggregationPass(files_, extractor, aggregate, dumps, Folder(), "2018-12-06");
    }
    for (const std::string& name : Names()) {
      const std::string path = Folder() + "/" + name;
      const std::size_t size = static_cast<std::size_t>(fs::file_size(path));
      if (!before.contains(name)) r.written += size;
      r.largest_file = std::max(r.largest_file, size);
      ++r.files;
      const AggregateFileContent content = ReadAggregateFile(files_, path);
      if (content.outcome != AggregateReadOutcome::kRead) continue;
      ReportSeries series(content.key, content.counts);
      std::size_t n = 0;
      for (ReportEntry entry; series.Next(entry); ++n) {
        const std::string document = BuildRequestDocument(content.key, entry, kVisitor);
        r.largest_document = std::max(r.largest_document, document.size());
      }
      r.requests += n;
      r.most_requests = std::max(r.most_requests, n);
    }
    r.peak_heap = heap.AboveStart();
    return r;
  }

  void Dump(const std::string& name, const std::string& bytes) {
    ASSERT_LE(bytes.size(), kMaxReportFileBytes);
    testing::WriteFile(Day() + "/" + name, bytes);
  }
  void UserFile(const std::string& name, const std::string& text) {
    testing::WriteFile(Folder() + "/" + name, text);
  }

 private:
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(Folder()))
      if (f.is_regular_file()) names.insert(f.path().filename().string());
    return names;
  }
  static constexpr const char* kVisitor = "0f8fad5b-d9cb-469f-a165-70867728950e";
  testing::ScratchDir dir_;
  NativeUserDataTree files_;
};

// The header of an aggregate file, for files written by hand.
std::string Header() { return FormatAggregateFile(UsageKey{}, UsageCounts{}).substr(0, 1110); }

TEST(SenderBudget, HostileInputsStayWithinTheirBudgets) {
  struct Row {
    const char* name;
    std::function<void(Budget&)> make;
    bool commits;  // the pass commits (rows of dumps)
  };
  const Row rows[] = {
      {"long agent x versions", [](Budget& b) { b.Dump("1", LongAgentTimesVersions()); }, true},
      {"long messages x agents", [](Budget& b) { b.Dump("1", LongMessagesTimesAgents()); }, true},
      {"many messages x agents", [](Budget& b) { b.Dump("1", ManyMessagesTimesAgents()); }, true},
      {"one entry x many counts", [](Budget& b) { b.Dump("1", OneEntryTimesManyCounts()); }, true},
      {"twelve dumps of long messages x agents",
       [](Budget& b) {
         const std::string dump = LongMessagesTimesAgents();
         for (int i = 0; i < 12; ++i) b.Dump(std::to_string(10 + i), dump);
       },
       true},
      {"user-written files",
       [](Budget& b) {
         // Eight Logs lines of 3 MiB of distinct messages each, and a 15 MiB agent with 150
         // counts.
         std::string logs = Header();
         for (int line = 0, i = 0; line < 8; ++line) {
           logs += "Logs=";
           while (logs.size() < static_cast<std::size_t>(line + 1) * (3u << 20))
             logs += "m" + std::to_string(i++) + "|1,";
           logs += "\r\n";
         }
         b.UserFile("FeedbackData2018-12-01-1.txt", logs);
         std::string agent = Header() + "UserAgent=" + std::string(15u << 20, 'a') + "\r\nAPIList=";
         for (int code = 1; code <= 137; ++code)
           agent += std::to_string(code) + "|" + std::to_string(code) + ",";
         agent += "\r\nMVXVersions=MVX1|1000\r\nQSVersions=QS2|5,QS3|9\r\n";
         b.UserFile("FeedbackData2018-12-01-2.txt", agent);
         // Just under the file's limit: messages with a count each, and long ones with one count.
         std::string counts =
             Header() + "UserAgent=" + std::string(kMaxKeyFieldBytes, 'u') + "\r\nLogs=";
         for (int i = 0; counts.size() < kMaxAggregateFileBytes - 64; ++i)
           counts += "m" + std::to_string(i) + "|" + std::to_string(i + 1) + ",";
         b.UserFile("FeedbackData2018-12-01-3.txt", counts + "\r\n");
         std::string messages = Header() + "UserAgent=u\r\nLogs=";
         for (int i = 0; messages.size() < kMaxAggregateFileBytes - 8192; ++i)
           messages += std::to_string(1000 + i) + std::string(kMaxLogMessageBytes - 4, '<') + "|1,";
         b.UserFile("FeedbackData2018-12-01-4.txt", messages + "\r\n");
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Budget budget;
    row.make(budget);
    const RowFigures r = budget.Run();
    std::printf(
        "%-40s peak heap %8.1f MiB, written %7.1f MiB in %zu files (largest %zu B), "
        "%zu requests (at most %zu a file, largest %zu B)\n",
        row.name, static_cast<double>(r.peak_heap) / 1048576.0,
        static_cast<double>(r.written) / 1048576.0, r.files, r.largest_file, r.requests,
        r.most_requests, r.largest_document);
    EXPECT_LE(r.peak_heap, kHeapBudget);
    EXPECT_LE(r.written, kWrittenBudget);
    EXPECT_LE(r.largest_file, row.commits ? kMaxAggregateFileBytes : SIZE_MAX);
    EXPECT_LE(r.most_requests, kMaxRequestsPerFile);
    EXPECT_LE(r.largest_document, kDocumentBudget);
    if (row.commits) {
      EXPECT_TRUE(r.pass.committed);
      EXPECT_GT(r.files, 0u);
      EXPECT_GT(r.requests, 0u);
    }
  }
}

}  // namespace
}  // namespace brivo::feedback
