// Any bytes as a document, parsed twice: by the manifests' bounded parse at several bounds, and
// by the library's own unbounded parse as the reference. Whatever a bound accepts is the tree
// the library builds, no deeper than the bound; whatever it refuses as too deep the library
// either nests deeper than the bound or fails further on; any other refusal is the library's
// own, at the same place. So the bound is the parser's own nesting and no markup gets past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/core/manifest_xml.h"

namespace {

using Node = rapidxml::xml_node<char>;

// Deeper inputs would take the reference parse (which recurses once per level) near the end of
// the fuzzer's stack; the run's -max_len keeps them well below.
constexpr std::size_t kMaxReferenceBytes = 16384;

struct Outcome {
  bool ok = false;
  std::string message;
  std::ptrdiff_t where = -1;  // offset of the error in the text
};

template <class Parse>
Outcome Run(std::vector<char>& buffer, Parse parse) {
  Outcome out;
  try {
    parse(buffer.data());
    out.ok = true;
  } catch (const rapidxml::parse_error& e) {
    out.message = e.what();
    out.where = e.where<char>() ? e.where<char>() - buffer.data() : -1;
  }
  return out;
}

// Element nesting of the tree, walked without recursion.
std::size_t Depth(const Node& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Node*, std::size_t>> open{{&root, 0}};
  while (!open.empty()) {
    auto [node, depth] = open.back();
    open.pop_back();
    if (node->type() == rapidxml::node_element) ++depth;
    if (depth > deepest) deepest = depth;
    for (const Node* c = node->first_node(); c; c = c->next_sibling()) open.emplace_back(c, depth);
  }
  return deepest;
}

// The whole tree as text: types, names, values and attributes, in document order.
std::string Shape(const Node& root) {
  std::string out;
  std::vector<const Node*> open{&root};
  while (!open.empty()) {
    const Node* node = open.back();
    open.pop_back();
    if (!node) {
      out += ')';
      continue;
    }
    out += '(' + std::to_string(node->type()) + ' ';
    out.append(node->name(), node->name_size()) += '=';
    out.append(node->value(), node->value_size());
    for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
      out.append(" @").append(a->name(), a->name_size()) += '=';
      out.append(a->value(), a->value_size());
    }
    open.push_back(nullptr);
    std::vector<const Node*> children;
    for (const Node* c = node->first_node(); c; c = c->next_sibling()) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) open.push_back(*it);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brivo::update::kMaxManifestDepth;
  using brivo::update::kNestedTooDeeply;
  using brivo::update::ManifestXml;
  if (size > kMaxReferenceBytes) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const auto copy = [&] {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
  };

  std::vector<char> reference_text = copy();
  rapidxml::xml_document<char> reference;
  const Outcome expected = Run(reference_text, [&](char* t) { reference.parse<0>(t); });
  const std::size_t reference_depth = expected.ok ? Depth(reference) : 0;
  const std::string reference_shape = expected.ok ? Shape(reference) : std::string();

  for (const std::size_t bound :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}, kMaxManifestDepth}) {
    std::vector<char> bounded_text = copy();
    ManifestXml bounded;
    const Outcome got = Run(bounded_text, [&](char* t) { bounded.Parse(t, bound); });
    if (got.ok) {
      // Accepted: the library's tree, within the bound.
      if (!expected.ok || Depth(bounded) > bound || reference_depth > bound ||
          Shape(bounded) != reference_shape) {
        __builtin_trap();
      }
    } else if (got.message == kNestedTooDeeply) {
      // Refused for depth: at an element's '<', where the library went deeper than the bound.
      if (got.where < 0 || static_cast<std::size_t>(got.where) >= text.size() ||
          text[static_cast<std::size_t>(got.where)] != '<') {
        __builtin_trap();
      }
      if (expected.ok ? reference_depth <= bound : got.where >= expected.where) __builtin_trap();
    } else {
      // Any other refusal is the library's own.
      if (expected.ok || got.message != expected.message || got.where != expected.where) {
        __builtin_trap();
      }
    }
    if (expected.ok && reference_depth <= bound && !got.ok) __builtin_trap();
  }
  return 0;
}
