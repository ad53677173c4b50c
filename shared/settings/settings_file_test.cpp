/*
 * Covers the parser case by case through a table, the serialiser's exact bytes, and SettingsFile
 * over MemorySettingsStorage, whose counters and failure switches show whether Save reached
 * Replace. Most cases centre on when a file may be overwritten: absent and empty files may, while
 * a file that was read but not parsed, or could not be read, may not.
 */
#include "shared/settings/settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/settings/memory_settings_storage.h"
#include "shared/settings/owned_string.h"

namespace SASM {
namespace {

using Entries = std::vector<SettingsEntry>;

}  // namespace

// Defined in SASM, outside the anonymous namespace, so GoogleTest finds it by argument-dependent
// lookup and prints failed entry vectors as key=value.
void PrintTo(const SettingsEntry& e, std::ostream* os) { *os << e.key << '=' << e.value; }

namespace {
using std::string_literals::operator""s;

TEST(SettingsParseTest, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    SettingsEncoding encoding;
    Entries entries;
  };
  // "a=1" is three bytes and so is not parsed at all. In "high bytes are blanks" the leading two
  // bytes trim away as blanks, leaving key k. In "nul ends a line's text" the line "b\0=2" is cut
  // to "b", which has no equals sign and is dropped. The s suffix keeps embedded NULs in the
  // std::string.
  const Case cases[] = {
      {"empty", "", SettingsEncoding::kNotRead, {}},
      {"three byte entry", "a=1", SettingsEncoding::kNotRead, {}},
      {"four bytes", "a=12", SettingsEncoding::kPlain, {{"a", "12"}}},
      {"no final line end", "a=1\r\nb=2", SettingsEncoding::kPlain, {{"a", "1"}, {"b", "2"}}},
      {"utf-8 bom", "\xEF\xBB\xBF" "a=1\r\n", SettingsEncoding::kUtf8Bom, {{"a", "1"}}},
      {"mark bytes later on are blanks", "x=\xEF\xBB\xBF" "1\n", SettingsEncoding::kPlain,
       {{"x", "1"}}},
      {"utf-16 le bom", "\xFF\xFE" "a\0=\0" "1\0"s, SettingsEncoding::kUtf16, {}},
      {"utf-16 be bom", "\xFE\xFF\0a\0=\0" "1"s, SettingsEncoding::kUtf16, {}},
      {"blanks trimmed, inner kept", " \tkey \t= some value \t\r\n", SettingsEncoding::kPlain,
       {{"key", "some value"}}},
      {"high bytes are blanks", "\xC3\xA9k=v\xA0\n", SettingsEncoding::kPlain, {{"k", "v"}}},
      {"empty key, empty value, blank key", "=1\nk=\n \t=2\nk2= \t\nok=1\n",
       SettingsEncoding::kPlain, {{"ok", "1"}}},
      {"no equals sign", "just text\nk=v\n", SettingsEncoding::kPlain, {{"k", "v"}}},
      {"first equals splits", "url=a=b==c\n", SettingsEncoding::kPlain, {{"url", "a=b==c"}}},
      {"last occurrence wins and moves", "a=1\nb=2\na=3\n", SettingsEncoding::kPlain,
       {{"b", "2"}, {"a", "3"}}},
      {"keys case-sensitive", "enablelocalappdata=1\nEnableLocalAppData=0\n",
       SettingsEncoding::kPlain, {{"enablelocalappdata", "1"}, {"EnableLocalAppData", "0"}}},
      {"hash is not a comment", "#k=v\n", SettingsEncoding::kPlain, {{"#k", "v"}}},
      {"cr only", "a=1\rb=2\r", SettingsEncoding::kPlain, {{"a", "1"}, {"b", "2"}}},
      {"lf cr is two line ends", "a=1\n\rb=2\n", SettingsEncoding::kPlain,
       {{"a", "1"}, {"b", "2"}}},
      {"blank lines", "\r\n\r\n\n\ra=1\n\n", SettingsEncoding::kPlain, {{"a", "1"}}},
      {"nul ends a line's text", "a=1\0junk\nb\0=2\nc=3\n"s, SettingsEncoding::kPlain,
       {{"a", "1"}, {"c", "3"}}},
      {"long line", "k=" + std::string(5000, 'v') + "\n", SettingsEncoding::kPlain,
       {{"k", std::string(5000, 'v')}}},
  };
  for (const Case& c : cases) {
    ParsedSettings parsed = ParseSettings(c.bytes);
    EXPECT_EQ(parsed.encoding, c.encoding) << c.name;
    EXPECT_EQ(parsed.entries, c.entries) << c.name;
  }
}

// A lone CR ends a line just as CR LF does, and the blank before 2 is trimmed either way.
TEST(SettingsParseTest, CrOnlyReadsLikeCrLf) {
  EXPECT_EQ(ParseSettings("a=1\rb= 2\rc=3").entries,
            ParseSettings("a=1\r\nb= 2\r\nc=3").entries);
}

TEST(SettingsSerialiseTest, KeyEqualsValueCrLfNoBom) {
  EXPECT_EQ(SerialiseSettings({{"b", "2"}, {"a", "x=y z"}}), "b=2\r\na=x=y z\r\n");
  EXPECT_EQ(SerialiseSettings({}), "");
}

// Each test starts with an empty in-memory storage, and files are looked up by the exact path
// string.
class SettingsFileTest : public ::testing::Test {
 protected:
  MemorySettingsStorage storage_;
  const std::string path_ = "C:\\cfg\\tvs.cfg";
};

TEST_F(SettingsFileTest, GetReturnsValueOrEmpty) {
  storage_.files[path_] = "EnableLocalAppData=1\r\nenablelocalappdata=0\r\n";
  SettingsFile file(path_, storage_);
  EXPECT_EQ(file.Get("EnableLocalAppData"), "1");
  EXPECT_EQ(file.Get("enablelocalappdata"), "0");
  EXPECT_EQ(file.Get("ENABLELOCALAPPDATA"), "");
  EXPECT_TRUE(ReadBool(file.Get("EnableLocalAppData")));
}

// The input uses bare LF, yet Save writes CR LF, because the file is rewritten from the entries
// rather than patched.
TEST_F(SettingsFileTest, SetInPlaceOrAppend) {
  storage_.files[path_] = "a=1\nb=2\nc=3\n";
  SettingsFile file(path_, storage_);
  ASSERT_TRUE(file.Set("b", "20"));
  ASSERT_TRUE(file.Set("d", "4"));
  EXPECT_EQ(file.entries(), (Entries{{"a", "1"}, {"b", "20"}, {"c", "3"}, {"d", "4"}}));
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(storage_.files[path_], "a=1\r\nb=20\r\nc=3\r\nd=4\r\n");
}

TEST_F(SettingsFileTest, SaveWritesLastOccurrenceOrder) {
  storage_.files[path_] = "a=1\nb=2\na=3\n";
  SettingsFile file(path_, storage_);
  EXPECT_EQ(file.Get("a"), "3");
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(storage_.files[path_], "b=2\r\na=3\r\n");
}

TEST_F(SettingsFileTest, BomIsReadAndDroppedOnSave) {
  storage_.files[path_] = "\xEF\xBB\xBFk=v\n";
  SettingsFile file(path_, storage_);
  EXPECT_EQ(file.encoding(), SettingsEncoding::kUtf8Bom);
  EXPECT_EQ(file.Get("k"), "v");
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(storage_.files[path_], "k=v\r\n");
}

// An absent file reads as kMissing and an empty one as zero bytes; both set may_replace_, so Save
// writes even though nothing was parsed.
TEST_F(SettingsFileTest, AbsentAndEmptyFilesAreWritten) {
  for (bool exists : {false, true}) {
    storage_.files.clear();
    if (exists) storage_.files[path_] = "";
    SettingsFile file(path_, storage_);
    ASSERT_TRUE(file.Set("k", "v"));
    EXPECT_TRUE(file.Save()) << exists;
    EXPECT_EQ(storage_.files[path_], "k=v\r\n");
  }
}

// Each content here is either shorter than four bytes or UTF-16, so nothing is parsed. Set still
// succeeds in memory, and replace_calls staying 0 shows that Save refused before reaching the
// storage.
TEST_F(SettingsFileTest, UnparsedFileIsNeverOverwritten) {
  const std::string contents[] = {"a=1", "x", "\xFF\xFE" "a\0=\0" "1\0"s, "\xFE\xFF\0a\0=\0" "1"s};
  for (const std::string& before : contents) {
    storage_.files[path_] = before;
    storage_.replace_calls = 0;
    SettingsFile file(path_, storage_);
    EXPECT_EQ(file.Get("a"), "");
    ASSERT_TRUE(file.Set("k", "v"));
    EXPECT_FALSE(file.Save());
    EXPECT_EQ(storage_.replace_calls, 0);
    EXPECT_EQ(storage_.files[path_], before);
  }
}

TEST_F(SettingsFileTest, UnreadableFileIsNeverOverwritten) {
  storage_.files[path_] = "a=1\n";
  storage_.fail_reads = true;
  SettingsFile file(path_, storage_);
  EXPECT_EQ(file.Get("a"), "");
  ASSERT_TRUE(file.Set("k", "v"));
  EXPECT_FALSE(file.Save());
  EXPECT_EQ(storage_.replace_calls, 0);
}

// The constructor returns before reading when the path is empty, so may_replace_ stays false.
TEST_F(SettingsFileTest, EmptyPathReadsNothingAndNeverSaves) {
  SettingsFile file("", storage_);
  EXPECT_TRUE(file.entries().empty());
  ASSERT_TRUE(file.Set("k", "v"));
  EXPECT_FALSE(file.Save());
  EXPECT_EQ(storage_.replace_calls, 0);
}

// No file exists, so Save is allowed, and the false comes from Replace itself.
TEST_F(SettingsFileTest, FailedReplaceIsReported) {
  storage_.fail_replace = true;
  SettingsFile file(path_, storage_);
  ASSERT_TRUE(file.Set("k", "v"));
  EXPECT_FALSE(file.Save());
}

TEST_F(SettingsFileTest, SetRefusesPairsTheFileCannotHold) {
  storage_.files[path_] = "a=1\n";
  SettingsFile file(path_, storage_);
  EXPECT_FALSE(file.Set("", "v"));
  EXPECT_FALSE(file.Set("k=x", "v"));
  EXPECT_FALSE(file.Set("k\n", "v"));
  // A line break in the value would write a second key=value line on save, so Set refuses the pair
  // and the entries stay as loaded.
  EXPECT_FALSE(file.Set("k", "v\r\nAutoUpdateDisable=1"));
  EXPECT_FALSE(file.Set("a", "2\n"));
  EXPECT_EQ(file.entries(), (Entries{{"a", "1"}}));
}

}  // namespace
}  // namespace SASM
