/*
 * Prints a decoded report stream as an indented tree, one top-level value after another.
 * DumpStream pulls values from a StreamDecoder. After each one it has Printer index the strings,
 * objects and traits that the decoder's reference tables gained, and only then prints the value,
 * so every "#N" shown is a position in those tables. Printer keeps its sets of printed objects and
 * long texts across all top-level values, so a shared value prints whole once and later only by
 * number. Output gathers in a buffer that is handed to the writer in pieces. A summary with counts
 * per kind follows only when decoding ends without an error.
 */
#include "tools/tavodump/dump_tree.h"

// GCC 12 at -O3 reports a false -Wrestrict overlap inside std::string concatenation.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <cinttypes>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "feedback/tavo/tavo.h"

namespace tavodump {
namespace {

using namespace NativeTavo;

// Deeper values are elided: a graph decoded within the nesting bound can still chain far
// through references, and the printer must not recurse without end.
constexpr int kMaxPrintDepth = 80;
// A text longer than this is printed whole once; later uses print its string index and a prefix.
constexpr size_t kLongText = 64;
// Number of leading bytes shown when a long text is printed again; a 102400-byte text, for
// example, shows only its first 32 bytes.
constexpr size_t kPrefix = 32;
// Output is handed on in pieces of about this size.
constexpr size_t kFlushBytes = 64 * 1024;

// Escapes a quote or backslash with a backslash, and writes a control byte or DEL as \xNN (a tab
// becomes \x09). Bytes from 0x80 up are copied unchanged. A null pointer prints as "".
std::string Quote(const char* text) {
  std::string out = "\"";
  for (const char* p = text ? text : ""; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);  // UTF-8 passes through
    }
  }
  return out + "\"";
}

// %.17g gives enough digits for the printed double to read back as the same value, so 0.1 prints
// as 0.10000000000000001.
std::string Number(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}

// False and true share "boolean", so the summary counts them together. Any kind not listed here
// prints "empty", which is how an unfilled member slot shows in the tests.
const char* KindName(int32_t kind) {
  switch (kind) {
    case kMarkerUndefined: return "undefined";
    case kMarkerNull: return "null";
    case kMarkerFalse:
    case kMarkerTrue: return "boolean";
    case kMarkerInteger: return "integer";
    case kMarkerDouble: return "double";
    case kMarkerString: return "string";
    case kMarkerXmlLegacy: return "xml-legacy";
    case kMarkerDate: return "date";
    case kMarkerArray: return "array";
    case kMarkerObject: return "object";
    case kMarkerXml: return "xml";
    case kMarkerByteArray: return "bytearray";
    case kMarkerIntVector: return "vector<int>";
    case kMarkerUintVector: return "vector<uint>";
    case kMarkerDoubleVector: return "vector<double>";
    case kMarkerValueVector: return "vector<value>";
    case kMarkerDictionary: return "dictionary";
    default: return "empty";
  }
}

// Holds the state that spans all top-level values of one DumpStream call: table positions, the
// sets of printed objects and texts, per-kind counts and the unsent output.
class Printer {
 public:
  Printer(StreamDecoder& decoder, const std::function<void(std::string_view)>& write) : decoder_(decoder), write_(write) {}

  // An empty buffer is not handed on, so the writer never gets an empty piece.
  void flush() {
    if (!out_.empty()) write_(out_);
    out_.clear();
  }

  // Each counter resumes where the last call stopped, so each table entry is indexed exactly once.
  // emplace keeps the first position if the same address turns up twice.
  void indexNewValues() {
    ReferenceLookup& lookup = decoder_.lookup();
    for (; stringsIndexed_ < lookup.stringCount(); ++stringsIndexed_) {
      stringIndex_.emplace(lookup.stringBlock(stringsIndexed_), stringsIndexed_);
    }
    for (; indexed_ < lookup.objectCount(); ++indexed_) {
      RCObj* o = lookup.getObject(indexed_);
      index_.emplace(o, indexed_);
      // Values are told apart by address: holding each one keeps the decoder from letting it
      // go and giving its address to a later value.
      if (o) held_.push_back(TavoValue::Object(static_cast<int32_t>(o->valueKind()), o));
    }
    // Traits are keyed by their class info pointer, so an object can show which traits entry
    // describes it.
    for (; traitsIndexed_ < lookup.traitsCount(); ++traitsIndexed_) traitsIndex_.emplace(lookup.getTraits(traitsIndexed_), traitsIndexed_);
  }

  // The flush check runs only before a value, so one piece can exceed kFlushBytes by a single
  // line; the line that holds a long text in full is the largest case.
  void value(const TavoValue& v, int depth, const std::string& label) {
    if (out_.size() >= kFlushBytes) flush();
    line(depth, label);
    // The label is still written, so the tree shows where it was cut. A value cut here is not
    // counted by kind.
    if (depth > kMaxPrintDepth) {
      out_ += "...\n";
      return;
    }
    // The count is taken before the "(see above)" check, so every appearance of a shared object is
    // counted, not just the first.
    ++kinds_[KindName(v.kind())];
    switch (v.kind()) {
      case kMarkerUndefined:
      case kMarkerNull: out_ += std::string(KindName(v.kind())) + "\n"; return;
      case kMarkerFalse:
      case kMarkerTrue: out_ += std::string("boolean ") + (v.boolean() ? "true" : "false") + "\n"; return;
      case kMarkerInteger: out_ += "integer " + std::to_string(v.integer()) + "\n"; return;
      case kMarkerDouble: out_ += "double " + Number(v.number()) + "\n"; return;
      case kMarkerString: out_ += "string " + text(v.sharedText()) + "\n"; return;
      default: break;
    }
    RCObj* o = v.object();
    out_ += KindName(v.kind());
    // An object kind that carries no object prints as "(none)", e.g. "empty (none)".
    if (!o) {
      out_ += " (none)\n";
      return;
    }
    out_ += " #" + indexText(o);
    // The number is written before this check, so a repeat reads "object #1 (see above)" and can
    // be matched to the full print.
    if (!printed_.insert(o).second) {
      out_ += " (see above)\n";
      return;
    }
    shared(v, o, depth);
  }

  const std::map<std::string, size_t>& kinds() const { return kinds_; }

 private:
  void line(int depth, const std::string& label) {
    out_.append(static_cast<size_t>(depth) * 2, ' ');
    if (!label.empty()) out_ += label + ": ";
  }

  // A text in quotes; a long one seen before as its string index, a prefix and its length.
  // Member names print without quotes.
  std::string text(const Text& t, bool quoted = true) {
    auto show = [&](const char* s) { return quoted ? Quote(s) : std::string(s ? s : ""); };
    // A text of at most 64 bytes always prints in full. A longer one prints in full the first time
    // its block address is inserted. Texts are told apart by block, not by content, so equal texts
    // held in separate blocks each print in full once.
    if (t.size() <= kLongText || printedTexts_.insert(t.block()).second) return show(t.c_str());
    auto it = stringIndex_.find(t.block());
    // The prefix is copied into its own string so that c_str() yields a terminated 32-byte piece
    // for Quote. If the block has no string index, the form begins "#-".
    std::string prefix(t.view().substr(0, kPrefix));
    return "#" + (it == stringIndex_.end() ? std::string("-") : std::to_string(it->second)) + " " + show(prefix.c_str()) +
           "... (" + std::to_string(t.size()) + " bytes, see above)";
  }

  // Prints "-" for an object that is not in the reference table.
  std::string indexText(const RCObj* o) const {
    auto it = index_.find(o);
    return it == index_.end() ? std::string("-") : std::to_string(it->second);
  }

  // Types are tried in order and the first match decides the printing. An object of none of these
  // types prints only its header line.
  void shared(const TavoValue& v, RCObj* o, int depth) {
    if (auto* date = dynamic_cast<TavoDate*>(o)) {
      out_ += " " + Number(date->time) + " ms\n";
    } else if (auto* xml = dynamic_cast<TavoXML*>(o)) {
      out_ += " " + Quote(xml->text()) + "\n";
    } else if (auto* bytes = dynamic_cast<TavoBuffer*>(o)) {
      out_ += " length " + std::to_string(bytes->length()) + ":";
      // At most the first 64 bytes are shown in hex; " ..." marks that there are more.
      for (uint32_t i = 0; i < bytes->length() && i < 64; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes->data()[i]);
        out_ += hex;
      }
      out_ += bytes->length() > 64 ? " ...\n" : "\n";
    } else if (auto* ints = dynamic_cast<TavoIntVector*>(o)) {
      vector(ints, depth, [](int32_t x) { return std::to_string(x); });
    } else if (auto* uints = dynamic_cast<TavoUintVector*>(o)) {
      vector(uints, depth, [](uint32_t x) { return std::to_string(x); });
    } else if (auto* doubles = dynamic_cast<TavoDoubleVector*>(o)) {
      vector(doubles, depth, [](double x) { return Number(x); });
    } else if (auto* boxes = dynamic_cast<TavoValueVector*>(o)) {
      out_ += " length " + std::to_string(boxes->length()) + (boxes->fixed() ? " fixed" : "") + " type " +
              Quote(boxes->typeName()) + "\n";
      for (uint32_t i = 0; i < boxes->length(); ++i) {
        // An empty box prints as a default value, which shows as "empty (none)".
        TavoArray* box = boxes->get(i);
        TavoValue inner = box ? box->boxedValue() : TavoValue();
        value(inner, depth + 1, "[" + std::to_string(i) + "]");
      }
    } else if (auto* dict = dynamic_cast<TavoDictionaryImpl*>(o)) {
      out_ += " size " + std::to_string(dict->size()) + (dict->weakKeys() ? " weak-keys" : "") + "\n";
      // The value is indented one level deeper than its key, so each entry reads as a pair.
      dict->forEach([&](const TavoValue& key, const TavoValue& item) {
        value(key, depth + 1, "key");
        value(item, depth + 2, "value");
      });
    } else if (auto* array = dynamic_cast<TavoArray*>(o)) {
      // Associative members come first, labelled by their key text, then the dense elements by
      // index.
      out_ += " dense " + std::to_string(array->denseCount()) + "\n";
      for (auto& [key, item] : array->associativeValues()) value(item, depth + 1, text(key));
      auto dense = array->denseValues();
      for (size_t i = 0; i < dense.size(); ++i) value(dense[i], depth + 1, "[" + std::to_string(i) + "]");
    } else if (auto* object = dynamic_cast<NativeObject*>(o)) {
      NativeClassInfo* info = object->classInfo();
      auto traits = traitsIndex_.find(info);
      out_ += " class " + Quote(info ? info->className() : "") + " traits #" +
              (traits == traitsIndex_.end() ? std::string("-") : std::to_string(traits->second)) +
              (info && info->isDynamic() ? " dynamic" : "") + "\n";
      // Without class info there are no sealed members, and the class prints as "".
      int32_t count = info ? info->sealedMemberCount() : 0;
      auto* generic = dynamic_cast<GenericObject*>(object);
      auto* described = dynamic_cast<NativeDynamicClassInfo*>(info);
      for (int32_t i = 0; i < count; ++i) {
        // The decoder's own objects are read by position (slot i is member i; a repeated name
        // filled the first slot of that name); a name look-up per member would be quadratic.
        const char* name = info->sealedMemberName(i);
        const TavoValue* member = generic ? generic->slot(static_cast<uint32_t>(i)) : object->sealedMemberValue(name);
        // Names taken from the class's member text go through text(), so a long name is shortened
        // like any long string. Otherwise the raw name is used, or "?" if it is null.
        std::string label = described ? text(described->sealedMemberText(i), false) : (name ? name : "?");
        value(member ? *member : TavoValue(), depth + 1, label);
      }
      // Only a GenericObject has dynamic members to list.
      if (generic) {
        if (DynamicMembers* members = generic->dynamicMembers()) {
          for (uint32_t i = 0; i < members->count(); ++i) {
            value(members->value(i), depth + 1, "(dynamic) " + text(members->nameText(i), false));
          }
        }
      }
    } else {
      out_ += "\n";
    }
    (void)v;
  }

  template <class Vector, class Format>
  void vector(Vector* v, int depth, Format format) {
    // At most 32 elements are shown, on their own line one level deeper; ", ..." marks that there
    // are more.
    out_ += " length " + std::to_string(v->length()) + (v->fixed() ? " fixed" : "") + "\n";
    line(depth + 1, "");
    out_ += "[";
    for (uint32_t i = 0; i < v->length() && i < 32; ++i) out_ += (i ? ", " : "") + format(v->get(i));
    out_ += v->length() > 32 ? ", ...]\n" : "]\n";
  }

  StreamDecoder& decoder_;
  // A reference to the caller's function, which must outlive this Printer.
  const std::function<void(std::string_view)>& write_;
  std::string out_;
  // Maps a string block address to its position in the decoder's string table; it is filled by
  // indexNewValues.
  std::unordered_map<const void*, uint32_t> stringIndex_;
  uint32_t stringsIndexed_ = 0;
  std::unordered_set<const void*> printedTexts_;
  // Maps an object address to its position in the object table; this is the number printed after
  // "#".
  std::unordered_map<const RCObj*, uint32_t> index_;
  std::unordered_map<const NativeClassInfo*, uint32_t> traitsIndex_;
  uint32_t indexed_ = 0;
  uint32_t traitsIndexed_ = 0;
  std::unordered_set<const RCObj*> printed_;
  std::vector<TavoValue> held_;  // goes before the decoder
  // An ordered map, so the summary lists kinds alphabetically.
  std::map<std::string, size_t> kinds_;
};

}  // namespace

DumpResult DumpStream(const uint8_t* data, size_t size) {
  std::string text;
  // Gathers every piece into one string, so result.text holds the whole tree and summary.
  DumpResult result = DumpStream(data, size, [&](std::string_view piece) { text.append(piece); });
  result.text = std::move(text);
  return result;
}

DumpResult DumpStream(const uint8_t* data, size_t size, const std::function<void(std::string_view)>& write) {
  DumpResult result;
  StreamDecoder decoder(data, size);
  Printer printer(decoder, write);
  TavoValue value;
  // start is the byte offset where the current top-level value begins. Because it is updated only
  // after a value prints, on failure it still marks where the failing value began.
  size_t top = 0;
  uint64_t start = 0;
  while (decoder.next(value)) {
    printer.indexNewValues();
    // Labels read like "#3 @25": the value's number and the byte offset it starts at.
    printer.value(value, 0, "#" + std::to_string(top) + " @" + std::to_string(start));
    start = decoder.offset();
    ++top;
  }
  value.clear();
  printer.flush();
  // The tree so far has already been written, but the summary has not. top is then the number of
  // the value that failed, e.g. "format error at byte offset 3" after "#0 @0: integer 1".
  if (decoder.error() != kErrorNone) {
    char line[160];
    std::snprintf(line, sizeof line, "tavodump: %s error at byte offset %" PRIu64 " (value #%zu starts at %" PRIu64 ")",
                  ErrorStateName(decoder.error()), decoder.offset(), top, start);
    result.failure = line;
    result.exitCode = 1;
    return result;
  }
  std::string summary = "summary: " + std::to_string(top) + " top-level values, " + std::to_string(size) +
                        " bytes; strings " + std::to_string(decoder.lookup().stringCount()) + ", traits " +
                        std::to_string(decoder.lookup().traitsCount()) + ", objects " +
                        std::to_string(decoder.lookup().objectCount()) + "; values by kind:";
  for (auto& [kind, count] : printer.kinds()) summary += " " + kind + "=" + std::to_string(count);
  // Written straight to the writer, after the flush, so it always comes last.
  write(summary + "\n");
  return result;
}

}  // namespace tavodump
