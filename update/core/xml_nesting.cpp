#include "update/core/xml_nesting.h"

namespace brivo::update {

namespace {

// Position just past `terminator` at or after `from`, or the end of the text.
std::size_t SkipPast(std::string_view text, std::size_t from, std::string_view terminator) {
  const std::size_t at = text.find(terminator, from);
  return at == std::string_view::npos ? text.size() : at + terminator.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past the '>' that ends a document type: '[' ... ']' brackets may hold '>' of their own.
std::size_t SkipDoctype(std::string_view text, std::size_t i) {
  std::size_t brackets = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') ++brackets;
    else if (c == ']' && brackets > 0) --brackets;
    else if (c == '>' && brackets == 0) return i + 1;
  }
  return text.size();
}

}  // namespace

std::size_t FindNestingBeyond(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      i = SkipPast(text, lt + 2, ">");
    } else if (rest.starts_with("<?")) {
      i = SkipPast(text, lt + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      i = SkipPast(text, lt + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = SkipPast(text, lt + 9, "]]>");
    } else if (rest.starts_with("<!DOCTYPE") && rest.size() > 9 && IsBlank(rest[9])) {
      i = SkipDoctype(text, lt + 9);
    } else if (rest.starts_with("<!")) {
      i = SkipPast(text, lt + 2, ">");
    } else {
      // A start tag: one level more unless it closes itself. A '>' inside a quoted attribute
      // value does not end it.
      ++depth;
      if (depth > limit) return lt;
      char quote = 0;
      std::size_t j = lt + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          if (text[j - 1] == '/' && j - 1 > lt) --depth;
          break;
        }
      }
      i = j + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace brivo::update
