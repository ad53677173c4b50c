/*
 * Unit tests for the platform-free player inputs. They check the description parser's values and
 * its line-numbered errors, and a round trip of EncodeItems through the library's StreamDecoder.
 * They also check the exact form a port file must have and the offsets SendCuts gives.
 */
#include "tools/player/report_description.h"

#include <gtest/gtest.h>

#include "feedback/tavo/tavo.h"

namespace brivo::player {
namespace {

TEST(ParseDescription, TypedItemsOnePerLine) {
  // Covers a comment line, a CRLF line end, a blank line, spaces kept inside a string, escapes,
  // trailing blanks after an int, and a string with no value at all.
  const ParseResult r = ParseDescription(
      "# a report\n"
      ".tlm.version int 3\r\n"
      "\n"
      ".analytics.useragent string Mozilla/5.0 (Windows NT 6.1; x64)\n"
      ".analytics.log   string  two\\tparts\\n\n"
      ".analytics.mvx.version int -7  \n"
      ".empty string\n");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.items.size(), 5u);
  EXPECT_EQ(r.items[0].key, ".tlm.version");
  EXPECT_EQ(std::get<std::int32_t>(r.items[0].value), 3);
  EXPECT_EQ(std::get<std::string>(r.items[1].value), "Mozilla/5.0 (Windows NT 6.1; x64)");
  // The log line has three spaces before its type and two after it. NextWord skips the first run,
  // and only one blank after the type is dropped, so the value starts with a space.
  EXPECT_EQ(std::get<std::string>(r.items[2].value), " two\tparts\n");
  EXPECT_EQ(std::get<std::int32_t>(r.items[3].value), -7);
  // Nothing follows "string" on that line, so the value is the empty string rather than an error.
  EXPECT_EQ(std::get<std::string>(r.items[4].value), "");
}

TEST(ParseDescription, ErrorsNameTheLine) {
  // Each case pairs an input with its exact error. The empty-items check below also shows that a
  // failure drops items already parsed, such as "a int 3" in the first case.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a int 3\nb float 1.5\n", "line 2: type must be int or string"},
      {"a int 3x\n", "line 1: not a 32-bit integer"},
      {"a int 2147483648\n", "line 1: not a 32-bit integer"},
      {"a int\n", "line 1: not a 32-bit integer"},
      {"a\n", "line 1: type must be int or string"},
      {"\n\na string bad\\q\n", "line 3: bad escape in string"},
  };
  for (const auto& [text, error] : cases) {
    const ParseResult r = ParseDescription(text);
    EXPECT_EQ(r.error, error) << text;
    EXPECT_TRUE(r.items.empty());
  }
}

TEST(EncodeItems, DecodesBackToTheSameItems) {
  // Repeated keys and values travel as references: each must decode to its own text again.
  const ParseResult r = ParseDescription(
      ".tlm.version int 3\n.analytics.wmode string direct\n.analytics.wmode string direct\n"
      ".analytics.mvx.version int -7\n.analytics.log string direct\n.empty string\n");
  ASSERT_TRUE(r.ok());
  const std::vector<std::uint8_t> bytes = EncodeItems(r.items);
  ASSERT_FALSE(bytes.empty());
  // Decodes every value the stream holds in order; each must be a UsageItem object with a string
  // key and a string or integer value.
  NativeTavo::StreamDecoder decoder(bytes.data(), bytes.size());
  NativeTavo::TavoValue value;
  std::vector<UsageItem> decoded;
  while (decoder.next(value)) {
    auto* object = value.as<NativeTavo::NativeObject>();
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->classInfo()->className(), "UsageItem");
    const NativeTavo::TavoValue* key = object->sealedMemberValue("key");
    const NativeTavo::TavoValue* item = object->sealedMemberValue("value");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(key->isString());
    // Starts the value as int 0 so out is a complete UsageItem before the decoded value replaces
    // it.
    UsageItem out{key->text(), 0};
    if (item->isString()) {
      out.value = std::string(item->text());
    } else {
      out.value = item->integer();
      // The integer must come back with the same kind as a freshly made Integer, not just with the
      // same number.
      EXPECT_EQ(item->kind(), NativeTavo::TavoValue::Integer(0).kind()) << out.key;
    }
    decoded.push_back(std::move(out));
  }
  value.clear();
  EXPECT_EQ(decoder.error(), 0);
  EXPECT_TRUE(decoder.atEnd());
  ASSERT_EQ(decoded.size(), r.items.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].key, r.items[i].key) << i;
    EXPECT_EQ(decoded[i].value, r.items[i].value) << i;
  }
}

TEST(ParsePortFile, ExactTextOnly) {
  EXPECT_EQ(ParsePortFile("FeedbackServicePort=49159"), 49159);
  EXPECT_EQ(ParsePortFile("FeedbackServicePort=80\r\n"), 80);
  EXPECT_EQ(ParsePortFile("FeedbackServicePort=0"), std::nullopt);
  EXPECT_EQ(ParsePortFile("FeedbackServicePort=65536"), std::nullopt);
  EXPECT_EQ(ParsePortFile("FeedbackServicePort="), std::nullopt);
  // The inner space leaves characters after the digits, so ptr stops short and the text is
  // rejected.
  EXPECT_EQ(ParsePortFile("FeedbackServicePort=12 34"), std::nullopt);
  // The prefix is compared case for case.
  EXPECT_EQ(ParsePortFile("feedbackserviceport=1"), std::nullopt);
}

TEST(SendCuts, PiecesOfAtMostChunkBytes) {
  EXPECT_EQ(SendCuts(10, 0), (std::vector<std::size_t>{10}));
  EXPECT_EQ(SendCuts(10, 4), (std::vector<std::size_t>{4, 8, 10}));
  EXPECT_EQ(SendCuts(8, 4), (std::vector<std::size_t>{4, 8}));
  // An empty stream still gets one cut, at 0.
  EXPECT_EQ(SendCuts(0, 4), (std::vector<std::size_t>{0}));
  EXPECT_EQ(SendCuts(0, 0), (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace brivo::player
