#pragma once
// The XML parse of the update server's documents, with a bound on element nesting that the
// parser itself enforces as it descends: it recurses once per level, and a document nested
// deeper than any manifest would otherwise exhaust the stack. No document it accepts is nested
// deeper than the bound, whatever its markup, because no second reading of the markup decides.
#include <cstddef>

#include "rapidxml.hpp"

namespace brivo::update {

// The deepest manifest the service reads has three levels; this leaves ample room.
inline constexpr std::size_t kMaxManifestDepth = 64;

// The parse error's message when an element opens beyond the bound.
inline constexpr char kNestedTooDeeply[] = "elements nested too deeply";

class ManifestXml : public rapidxml::xml_document<char> {
 public:
  // Parses the NUL-terminated `text` in place with the library's default reading. Throws
  // rapidxml::parse_error as the parser does (kNestedTooDeeply, pointing at the '<' of the
  // first element beyond `max_depth` levels), and std::bad_alloc when memory runs out.
  void Parse(char* text, std::size_t max_depth = kMaxManifestDepth);

 private:
  // The parser's element step is where the count is kept.
  friend class rapidxml::xml_document<char>;
  std::size_t depth_ = 0;
  std::size_t max_depth_ = kMaxManifestDepth;
};

}  // namespace brivo::update
