#include "update/core/manifest_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivo::update {
namespace {

std::string Nested(std::size_t levels, const std::string& name = "a") {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += "<" + name + ">";
    close = "</" + name + ">" + close;
  }
  return open + close;
}

// "ok", "deep@<offset>" or the parser's own message.
std::string Outcome(const std::string& text, std::size_t bound) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  ManifestXml document;
  try {
    document.Parse(buffer.data(), bound);
  } catch (const rapidxml::parse_error& e) {
    if (std::string(e.what()) != kNestedTooDeeply) return e.what();
    return "deep@" + std::to_string(e.where<char>() - buffer.data());
  }
  return "ok";
}

TEST(ManifestXml, TheBoundIsTheParsersOwnNestingWhateverTheMarkupAround) {
  const struct {
    std::string text;
    std::size_t bound;
    std::string outcome;
  } cases[] = {
      {Nested(3), 3, "ok"},
      {Nested(4), 3, "deep@9"},
      {"<a/><a/><a/><a/>", 1, "ok"},       // siblings close themselves
      {"<a></a><a></a><a></a>", 1, "ok"},  // siblings closed
      {"<a><b/><b/><b/></a>", 2, "ok"},
      {"<a x='>'><b/></a>", 2, "ok"},                  // '>' inside a value
      {"<a x=\"/>\"><b/></a>", 1, "deep@10"},          // "/>" inside a value is no close
      {"<a><!-- </a></a> --><b/></a>", 1, "deep@20"},  // a close in a comment counts not
      {"<a><![CDATA[</a>]]><b/></a>", 1, "deep@19"},
      {"<a><?pi </a>?><b/></a>", 1, "deep@14"},
      {"<!DOCTYPE d [ <!ENTITY e '>'> ]><a><b/></a>", 1, "deep@35"},
      // A quote belongs to the element's name, and opens no value that could hide what
      // follows: the levels after it count as any other.
      {"<version\"><a><a><a>", 3, "deep@16"},
      {"<v'><a'><b'><c'/></b'></a'></v'>", 3, "deep@12"},
      {"<a><b\"<c><d/></c></b\"></a>", 2, "deep@9"},  // so do a quote and a '<' together
      {"<a></a></a>", 1, "expected element name"},
      {"<a>" + std::string(50, ' ') + "</a>", 1, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text, c.bound), c.outcome) << c.text;
}

TEST(ManifestXml, ADeepDocumentIsRefusedAtTheFirstLevelBeyondWithoutExhaustingTheStack) {
  // 20,000 levels after a quoted name: the parser would recurse 20,000 times unbounded.
  EXPECT_EQ(Outcome("<version\">" + Nested(20000), kMaxManifestDepth),
            "deep@" + std::to_string(10 + 3 * (kMaxManifestDepth - 1)));
  EXPECT_EQ(Outcome(Nested(kMaxManifestDepth), kMaxManifestDepth), "ok");
  EXPECT_EQ(Outcome(Nested(kMaxManifestDepth + 1), kMaxManifestDepth),
            "deep@" + std::to_string(3 * kMaxManifestDepth));
}

TEST(ManifestXml, ReadsAsTheLibrarysDefaultParseAndCanBeUsedAgain) {
  std::string text =
      "<?xml version='1.0'?><!-- c --><version><Player major='32' loudVer='a&amp;b &#65;'/>"
      "<x>t&lt;</x></version>";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  ManifestXml document;
  document.Parse(buffer.data());
  const auto* player = document.first_node("version")->first_node("Player");
  ASSERT_NE(player, nullptr);
  EXPECT_STREQ(player->first_attribute("loudVer")->value(), "a&b A");
  EXPECT_STREQ(document.first_node("version")->first_node("x")->value(), "t<");
  // No declaration or comment nodes, as with the default flags.
  EXPECT_EQ(document.first_node()->type(), rapidxml::node_element);

  // A second parse starts its count afresh, after a refused one too.
  std::string deep = Nested(3);
  std::vector<char> again(deep.begin(), deep.end());
  again.push_back('\0');
  EXPECT_THROW(document.Parse(again.data(), 2), rapidxml::parse_error);
  std::string flat = Nested(2);
  std::vector<char> third(flat.begin(), flat.end());
  third.push_back('\0');
  EXPECT_NO_THROW(document.Parse(third.data(), 2));
}

}  // namespace
}  // namespace brivo::update
