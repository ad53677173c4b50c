#pragma once
// A linear scan of an XML text's element nesting, so that a document nested deeper than any
// real manifest is refused before the parser, which recurses once per level, can overflow the
// stack on it.
#include <cstddef>
#include <string_view>

namespace brivo::update {

// The deepest manifest the service reads has three levels; this leaves ample room.
inline constexpr std::size_t kMaxManifestDepth = 64;

// The offset at which the element nesting first exceeds `limit`, or npos when it never does.
// Follows the parser's reading of markup (comments, CDATA, processing instructions, the
// document type, quoted attribute values), and where it cannot tell, counts a level too many
// rather than one too few.
std::size_t FindNestingBeyond(std::string_view text, std::size_t limit);

}  // namespace brivo::update
