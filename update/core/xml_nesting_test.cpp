#include "update/core/xml_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace brivo::update {
namespace {

std::string Nested(std::size_t levels) {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += "<a>";
    close = "</a>" + close;
  }
  return open + close;
}

TEST(XmlNesting, CountsOnlyWhatTheParserNests) {
  constexpr auto npos = std::string_view::npos;
  const struct {
    std::string text;
    std::size_t limit;
    std::size_t beyond_at;
  } cases[] = {
      {Nested(3), 3, npos},
      {Nested(4), 3, 9},
      {"<a/><a/><a/><a/>", 1, npos},                        // siblings close themselves
      {"<a></a><a></a><a></a>", 1, npos},                   // siblings closed
      {"<a><b/><b/><b/></a>", 2, npos},
      {"<a x='>'><b/></a>", 2, npos},                       // '>' inside a value
      {"<a x=\"/>\"><b/></a>", 1, 10},                     // "/>" inside a value is no close
      {"<a><!-- </a></a> --><b/></a>", 1, 20},              // a close in a comment counts not
      {"<a><![CDATA[</a>]]><b/></a>", 1, 19},
      {"<a><?pi </a>?><b/></a>", 1, 14},
      {"<!DOCTYPE d [ <!ENTITY e '>'> ]><a><b/></a>", 1, 35},
      {"<!x></a><a><b/></a>", 1, 11},                       // other <! markup: up to '>'
      {"<a>" + std::string(50, ' ') + "</a>", 1, npos},
      {"<a></a></a></a><a><a/></a>", 1, 18},                // extra closes do not go below 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindNestingBeyond(c.text, c.limit), c.beyond_at) << c.text;
  }
}

TEST(XmlNesting, ADeepDocumentIsFoundInOnePassAtTheFirstLevelBeyond) {
  const std::string deep = Nested(20000);
  EXPECT_EQ(FindNestingBeyond(deep, kMaxManifestDepth), 3 * kMaxManifestDepth);
  EXPECT_EQ(FindNestingBeyond(Nested(kMaxManifestDepth), kMaxManifestDepth),
            std::string_view::npos);
  // Unterminated markup ends the scan without reading past the text.
  for (const char* text : {"<a x='", "<!--", "<![CDATA[", "<?", "<!DOCTYPE [", "</a", "<"}) {
    EXPECT_EQ(FindNestingBeyond(text, 0), std::string(text) == "<a x='" || std::string(text) == "<"
                                               ? 0u
                                               : std::string_view::npos)
        << text;
  }
}

}  // namespace
}  // namespace brivo::update
