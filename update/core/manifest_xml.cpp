#include "update/core/manifest_xml.h"

namespace brivo::update {
namespace {

// The default reading plus a bit the library does not define: every library test of its flags
// is `Flags & parse_...`, so this parses exactly as the default flags do, while the element step
// below is specialised for this value alone and no other parse in the program is affected.
constexpr int kLibraryFlags =
    rapidxml::parse_no_data_nodes | rapidxml::parse_no_element_values |
    rapidxml::parse_no_string_terminators | rapidxml::parse_no_entity_translation |
    rapidxml::parse_no_utf8 | rapidxml::parse_declaration_node | rapidxml::parse_comment_nodes |
    rapidxml::parse_doctype_node | rapidxml::parse_pi_nodes |
    rapidxml::parse_validate_closing_tags | rapidxml::parse_trim_whitespace |
    rapidxml::parse_normalize_whitespace;
constexpr int kBoundedFlags = rapidxml::parse_default | 0x10000;
static_assert((kBoundedFlags & kLibraryFlags) == rapidxml::parse_default);

}  // namespace
}  // namespace brivo::update

namespace rapidxml {

// The library's element step (1.13) with the depth count around it. Element nesting is the
// parser's only recursion (start tag, contents, child start tag, ...), so counting here counts
// exactly the levels the parser descends, however the markup around them is written.
template <>
template <>
inline xml_node<char>* xml_document<char>::parse_element<brivo::update::kBoundedFlags>(
    char*& text) {
  // Only ManifestXml::Parse parses with these flags: this document is one.
  auto& self = static_cast<brivo::update::ManifestXml&>(*this);
  // `text` is just past the '<' of this element.
  if (self.depth_ >= self.max_depth_) {
    throw parse_error(brivo::update::kNestedTooDeeply, text - 1);
  }
  ++self.depth_;

  xml_node<char>* element = this->allocate_node(node_element);
  char* name = text;
  skip<node_name_pred, brivo::update::kBoundedFlags>(text);
  if (text == name) throw parse_error("expected element name", text);
  element->name(name, text - name);
  skip<whitespace_pred, brivo::update::kBoundedFlags>(text);
  parse_node_attributes<brivo::update::kBoundedFlags>(text, element);
  if (*text == '>') {
    ++text;
    parse_node_contents<brivo::update::kBoundedFlags>(text, element);
  } else if (*text == '/') {
    ++text;
    if (*text != '>') throw parse_error("expected >", text);
    ++text;
  } else {
    throw parse_error("expected >", text);
  }
  element->name()[element->name_size()] = '\0';

  --self.depth_;
  return element;
}

}  // namespace rapidxml

namespace brivo::update {

void ManifestXml::Parse(char* text, std::size_t max_depth) {
  depth_ = 0;
  max_depth_ = max_depth;
  parse<kBoundedFlags>(text);
}

}  // namespace brivo::update
