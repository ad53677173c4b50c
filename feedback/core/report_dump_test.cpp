#include "feedback/core/report_dump.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brivo::feedback {
namespace {

// The dump's file in memory; it can be made to fail at the nth append.
struct WrittenFile {
  std::string bytes;
  int appends = 0;
  int fail_at = 0;  // 0: never
  bool destroyed = false;
};

class MemoryWriter : public DataFileWriter {
 public:
  explicit MemoryWriter(WrittenFile& file) : file_(file) {}
  ~MemoryWriter() override { file_.destroyed = true; }
  bool Append(const char* bytes, std::size_t size) override {
    if (++file_.appends == file_.fail_at) return false;
    file_.bytes.append(bytes, size);
    return true;
  }
  bool Close() override { return true; }

 private:
  WrittenFile& file_;
};

struct Opener {
  WrittenFile file;
  int opens = 0;
  bool fails = false;
  ReportDump::Opener get() {
    return [this]() -> std::unique_ptr<DataFileWriter> {
      ++opens;
      if (fails) return nullptr;
      return std::make_unique<MemoryWriter>(file);
    };
  }
};

TEST(ReportDump, MadeAtTheFirstBytesAndWrittenInOrder) {
  Opener opener;
  {
    ReportDump dump;
    EXPECT_TRUE(dump.Take("", 0, opener.get()));
    EXPECT_EQ(opener.opens, 0);  // nothing sent yet: no file
    EXPECT_FALSE(dump.open());
    EXPECT_TRUE(dump.Take("abc", 3, opener.get()));
    EXPECT_TRUE(dump.Take("de", 2, opener.get()));
    EXPECT_EQ(opener.opens, 1);
    EXPECT_TRUE(dump.open());
    EXPECT_EQ(dump.written(), 5u);
    EXPECT_FALSE(opener.file.destroyed);
  }
  EXPECT_EQ(opener.file.bytes, "abcde");
  EXPECT_TRUE(opener.file.destroyed);  // the file closes with the dump
}

TEST(ReportDump, StopsOneBytePastTheSendersLimit) {
  Opener opener;
  ReportDump dump;
  const std::string chunk(1 << 20, 'x');
  while (dump.written() < kMaxReportFileBytes) {
    ASSERT_TRUE(dump.Take(chunk.data(), chunk.size(), opener.get()));
  }
  ASSERT_TRUE(dump.Take(chunk.data(), chunk.size(), opener.get()));
  EXPECT_EQ(dump.written(), kMaxReportFileBytes + 1);
  EXPECT_EQ(opener.file.bytes.size(), kMaxReportFileBytes + 1);
  const int appends = opener.file.appends;
  ASSERT_TRUE(dump.Take("more", 4, opener.get()));
  EXPECT_EQ(opener.file.appends, appends);  // full: not even tried
}

// Full at the sender's limit, or when the day's budget grants less than a write wanted: then
// the connection need not be read any further.
TEST(ReportDump, FullAtItsLimitOrWhenTheDaysBudgetRunsOut) {
  {
    Opener opener;
    ReportDump dump;
    const std::string chunk(kMaxReportFileBytes, 'x');
    ASSERT_TRUE(dump.Take(chunk.data(), chunk.size(), opener.get()));
    EXPECT_FALSE(dump.full());  // as large as a report may be: not yet
    ASSERT_TRUE(dump.Take("y", 1, opener.get()));
    EXPECT_TRUE(dump.full());
  }
  Opener opener;
  ReportDump dump;
  std::uint64_t room = 7;
  std::vector<std::uint64_t> asked;
  const ReportDump::Charge charge = [&](std::uint64_t wanted) {
    asked.push_back(wanted);
    const std::uint64_t granted = std::min(wanted, room);
    room -= granted;
    return granted;
  };
  ASSERT_TRUE(dump.Take("abcd", 4, opener.get(), charge));
  EXPECT_FALSE(dump.full());
  ASSERT_TRUE(dump.Take("efgh", 4, opener.get(), charge));
  EXPECT_TRUE(dump.full());
  ASSERT_TRUE(dump.Take("ijkl", 4, opener.get(), charge));
  EXPECT_EQ(opener.file.bytes, "abcdefg");
  EXPECT_EQ(dump.written(), 7u);
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{4, 4}));  // nothing charged once full
}

TEST(ReportDump, AfterAFailedWriteNothingMoreIsWritten) {
  Opener opener;
  opener.file.fail_at = 2;
  ReportDump dump;
  EXPECT_TRUE(dump.Take("one", 3, opener.get()));
  EXPECT_FALSE(dump.Take("two", 3, opener.get()));  // told once, when it failed
  EXPECT_TRUE(dump.Take("three", 5, opener.get()));
  EXPECT_EQ(opener.file.bytes, "one");
  EXPECT_EQ(opener.file.appends, 2);
  EXPECT_TRUE(dump.open());  // still closed only with the connection
}

TEST(ReportDump, AFileThatCannotBeMadeIsTriedOnceAndTheBytesDropped) {
  Opener opener;
  opener.fails = true;
  ReportDump dump;
  EXPECT_TRUE(dump.Take("abc", 3, opener.get()));
  EXPECT_TRUE(dump.Take("def", 3, opener.get()));
  EXPECT_EQ(opener.opens, 1);
  EXPECT_FALSE(dump.open());
  EXPECT_EQ(dump.written(), 0u);
}

}  // namespace
}  // namespace brivo::feedback
