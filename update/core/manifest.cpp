/*
 * Reads the server's XML documents that list the player flavours, the version each offers and
 * which patch applies. Each text is copied into a NUL-terminated buffer and parsed there by Parse.
 * The Read*Text functions then walk the tree, write a warning code for each missing part, and fill
 * a FlavourSet or a single PlayerFlavour. ManifestReader fetches the texts. ReadCurrentMajor
 * builds the flavour set, and ReadVersionDocuments and ReadPatchDocuments work on it, each pass
 * caching texts by path so that flavours sharing a path fetch it once. Running out of memory is
 * caught per document and logged as that document's failure.
 */
#include "update/core/manifest.h"

#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "update/core/event_codes.h"
#include "update/core/manifest_xml.h"
#include "update/core/utf16.h"

namespace brivo::update {

namespace {

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

// Counted in UTF-16 units. Utf16Length gives none for text that does not convert, and such text is
// rejected as well.
constexpr std::size_t kVersionTextMaxChars = 31;

// A patch document may hold a million entries, each able to write a warning of its own.
constexpr std::size_t kMaxPatchEntriesLogged = 100;

void Warn(InstallLog& log, std::int32_t code) { log.Write(LogLevel::kWarning, EventText(code)); }

// The parser works on its own NUL-terminated copy: it writes into the text as it goes.
struct Parsed {
  // Declared so that make_unique does not zero the document's 64 KiB node pool first (a
  // value-initialised aggregate is zeroed whole); the parser initialises what it uses.
  Parsed() {}
  // The text the parser writes into. It belongs to the same object as `document`, so it lives
  // exactly as long as the tree parsed from it.
  std::vector<char> buffer;
  ManifestXml document;
};

enum class ParseOutcome { kOk, kSyntax, kNoMemory };

// The code, then one note: the parser's message and the text from where it stopped. The text
// is the server's and only ever follows the message, so it cannot stand as an entry of its own.
void WriteParseError(InstallLog& log, std::int32_t syntax_code, std::string_view message,
                     std::string_view remainder) {
  // The remainder is cut to 256 bytes before escaping; NoteText then cuts the escaped note to 253
  // bytes.
  Warn(log, syntax_code);
  std::string note(message);
  if (!remainder.empty()) {
    note += " at: ";
    note += remainder.substr(0, kMaxOutsideTextBytes);
  }
  log.Write(LogLevel::kWarning, NoteText(note));
}

ParseOutcome Parse(std::string_view text, std::unique_ptr<Parsed>& parsed, InstallLog& log,
                   std::int32_t syntax_code) {
  // The parser reads up to a NUL, so anything after the first NUL is dropped here. With no NUL,
  // substr keeps the whole text.
  const std::string_view up_to_nul = text.substr(0, text.find('\0'));
  try {
    // A failed allocation returns kNoMemory without logging; each caller writes its own code. A
    // syntax error, by contrast, is logged here already.
    parsed = std::make_unique<Parsed>();
    parsed->buffer.reserve(up_to_nul.size() + 1);
    parsed->buffer.assign(up_to_nul.begin(), up_to_nul.end());
    parsed->buffer.push_back('\0');
  } catch (const std::bad_alloc&) {
    return ParseOutcome::kNoMemory;
  }
  try {
    parsed->document.Parse(parsed->buffer.data());
  } catch (const rapidxml::parse_error& e) {
    const char* where = e.where<char>();
    WriteParseError(log, syntax_code, e.what(), where ? std::string_view(where) : std::string_view());
    return ParseOutcome::kSyntax;
  } catch (const std::bad_alloc&) {
    return ParseOutcome::kNoMemory;
  }
  return ParseOutcome::kOk;
}

// One digest per file and view for a whole pass: a patch document may list thousands of
// entries, and each entry's check asks for the same installed files.
class PassDigests : public FileHasher {
 public:
  explicit PassDigests(FileHasher& hasher) : hasher_(hasher) {}
  bool Hash(std::string_view path, bool disable_redirection, std::string& digest,
            DigestFailure& failure) override {
    // Failures are cached along with digests, so a file that cannot be hashed is tried once per
    // pass and gives the same failure every time. The key pairs the path with the redirection
    // flag, because the two views can differ.
    auto key = std::make_pair(std::string(path), disable_redirection);
    auto it = known_.find(key);
    if (it == known_.end()) {
      Known k;
      k.ok = hasher_.Hash(path, disable_redirection, k.digest, k.failure);
      it = known_.emplace(std::move(key), std::move(k)).first;
    }
    if (!it->second.ok) {
      failure = it->second.failure;
      return false;
    }
    digest = it->second.digest;
    return true;
  }

 private:
  struct Known {
    bool ok = false;
    std::string digest;
    DigestFailure failure;
  };
  FileHasher& hasher_;
  std::map<std::pair<std::string, bool>, Known> known_;
};

// Uses the stored size rather than looking for a terminating NUL.
std::string_view Value(const Attribute* a) { return std::string_view(a->value(), a->value_size()); }

}  // namespace

// Skips leading spaces and \t through \r, takes an optional sign, then reads digits up to the
// first non-digit, clamping the magnitude at INT_MAX + 1 so it cannot overflow. For example,
// "12abc" gives 12, "" gives 0, "99999999999" gives INT_MAX, and "-2147483648" and "-99999999999"
// both give INT_MIN.
std::int32_t StrToL32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) value = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

std::optional<PlayerVersion> ParseVersionText(std::string_view text) {
  const auto units = Utf16Length(text);
  if (!units || *units > kVersionTextMaxChars) return std::nullopt;
  // Three dots are needed. Each number is read from just after its dot and StrToL32 stops at the
  // next non-digit, so "1.2.3.4.5" gives 1, 2, 3 and 4, and "..." gives four zeros. A negative
  // part wraps around when cast: "-1" becomes 4294967295.
  const std::size_t d1 = text.find('.');
  if (d1 == text.npos) return std::nullopt;
  const std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == text.npos) return std::nullopt;
  const std::size_t d3 = text.find('.', d2 + 1);
  if (d3 == text.npos) return std::nullopt;
  PlayerVersion v;
  v.major = static_cast<std::uint32_t>(StrToL32(text.substr(0, d1)));
  v.minor = static_cast<std::uint32_t>(StrToL32(text.substr(d1 + 1)));
  v.build_major = static_cast<std::uint32_t>(StrToL32(text.substr(d2 + 1)));
  v.build_minor = static_cast<std::uint32_t>(StrToL32(text.substr(d3 + 1)));
  v.text = std::string(text);
  return v;
}

bool ReadCurrentMajorText(std::string_view text, const Registry& registry, InstallLog& log,
                          std::optional<FlavourSet>& flavours) {
  flavours.reset();
  // Code 0 is for a syntax error that Parse has already logged. Every failure ends with
  // kCurrentMajorUnreadable.
  const auto fail = [&](std::int32_t code) {
    if (code != 0) Warn(log, code);
    Warn(log, kCurrentMajorUnreadable);
    return false;
  };
  std::unique_ptr<Parsed> parsed;
  switch (Parse(text, parsed, log, kCurrentMajorParseError)) {
    case ParseOutcome::kOk: break;
    case ParseOutcome::kSyntax: return fail(0);
    case ParseOutcome::kNoMemory: return fail(kCurrentMajorNoMemory);
  }
  const Node* version = parsed->document.first_node("version");
  if (!version) return fail(kCurrentMajorNoVersion);
  const Node* player = version->first_node("Player");
  if (!player) return fail(kCurrentMajorNoPlayer);
  const Attribute* major = player->first_attribute("major");
  const Attribute* major_beta = player->first_attribute("majorBeta");
  // Both numbers are required. loudVer and loudVerBeta are optional and stay default-constructed
  // when absent.
  if (!major || !major_beta) return fail(kCurrentMajorMajorMissing);
  PlayerVersion loud;
  PlayerVersion loud_beta;
  if (const Attribute* a = player->first_attribute("loudVer")) {
    auto v = ParseVersionText(Value(a));
    if (!v) return fail(kCurrentMajorBadLoudVer);
    loud = std::move(*v);
  }
  if (const Attribute* a = player->first_attribute("loudVerBeta")) {
    auto v = ParseVersionText(Value(a));
    if (!v) return fail(kCurrentMajorBadLoudVerBeta);
    loud_beta = std::move(*v);
  }
  try {
    const std::int32_t m = StrToL32(Value(major));
    const std::int32_t mb = StrToL32(Value(major_beta));
    flavours.emplace(FlavourSet{MakePlayerFlavour(registry, kActiveX, m, mb, loud, loud_beta),
                                MakePlayerFlavour(registry, kPlugin, m, mb, loud, loud_beta),
                                MakePlayerFlavour(registry, kPepper, m, mb, loud, loud_beta)});
  } catch (const std::bad_alloc&) {
    // Clears any partly built set, so the caller sees either all three flavours or none.
    flavours.reset();
    return fail(kFlavourRecordsNoMemory);
  }
  return true;
}

bool ReadVersionText(std::string_view text, PlayerFlavour& flavour, InstallLog& log,
                     std::optional<std::uint32_t>& check_frequency) {
  const FlavourInfo* info = FindFlavour(flavour.id);
  // An unknown flavour id fails without writing anything.
  if (!info) return false;
  std::unique_ptr<Parsed> parsed;
  switch (Parse(text, parsed, log, kVersionDocumentParseError)) {
    case ParseOutcome::kOk: break;
    case ParseOutcome::kSyntax: return false;
    case ParseOutcome::kNoMemory: Warn(log, kVersionDocumentNoMemory); return false;
  }
  const auto fail = [&](std::int32_t code) {
    Warn(log, code);
    return false;
  };
  const Node* version = parsed->document.first_node("version");
  if (!version) return fail(kVersionDocumentNoVersion);
  const std::string element(info->element);
  const Node* own = version->first_node(element.c_str());
  if (!own) return fail(kVersionDocumentNoFlavourElement);
  // All four numbers are checked, along with the SAUConfig frequency and minVer, before anything
  // is stored. On failure, `flavour` and `check_frequency` are left as they were.
  const Attribute* numbers[] = {own->first_attribute("major"), own->first_attribute("minor"),
                                own->first_attribute("buildMajor"),
                                own->first_attribute("buildMinor")};
  for (const Attribute* a : numbers) {
    if (!a) return fail(kVersionDocumentNumberMissing);
  }
  const Node* config = version->first_node("SAUConfig");
  if (!config) return fail(kVersionDocumentNoSauConfig);
  const Attribute* frequency = config->first_attribute("checkFrequency");
  if (!frequency) return fail(kVersionDocumentNoCheckFrequency);
  PlayerVersion minimum;
  if (const Attribute* a = own->first_attribute("minVer")) {
    auto v = ParseVersionText(Value(a));
    if (!v) return fail(kVersionDocumentBadMinVer);
    minimum = std::move(*v);
  }
  PlayerVersion available;
  available.major = StrToUl32(Value(numbers[0]));
  available.minor = StrToUl32(Value(numbers[1]));
  available.build_major = StrToUl32(Value(numbers[2]));
  available.build_minor = StrToUl32(Value(numbers[3]));
  flavour.available = available;
  flavour.minimum = std::move(minimum);
  check_frequency = StrToUl32(Value(frequency));
  return true;
}

bool ReadPatchText(std::string_view text, PlayerFlavour& flavour, InstallLog& log,
                   const PatchCheckContext& check) {
  const FlavourInfo* info = FindFlavour(flavour.id);
  if (!info) return false;
  std::unique_ptr<Parsed> parsed;
  switch (Parse(text, parsed, log, kPatchDocumentParseError)) {
    case ParseOutcome::kOk: break;
    case ParseOutcome::kSyntax: return false;
    case ParseOutcome::kNoMemory: Warn(log, kPatchDocumentNoMemory); return false;
  }
  const Node* entry = parsed->document.first_node("patch");
  if (!entry) {
    Warn(log, kPatchDocumentNoPatch);
    return false;
  }
  const std::string element(info->element);
  // Beyond 100 entries, warnings from entries are counted instead of written. The summary comes
  // when `limit` is destroyed, on every return path below, including the early `return false`.
  EntryLimit limit(log, kMaxPatchEntriesLogged, kPatchDocumentEntriesNotLogged);
  // From the first "patch" on, every later top-level element is an entry, whatever its name.
  for (; entry; entry = entry->next_sibling()) {
    if (entry->type() != rapidxml::node_element) continue;
    // Once patch_applicable is true, later entries are passed over untouched, so the hashes and
    // path that come from an entry stay those of the last entry checked.
    if (flavour.patch_applicable) continue;
    const Node* own = entry->first_node(element.c_str());
    // An entry without this flavour's element is skipped. An entry missing one of the three
    // attributes fails the whole document.
    if (!own) {
      Warn(log, kPatchDocumentNoFlavourElement);
      continue;
    }
    const Attribute* hash32 = own->first_attribute("hash32");
    const Attribute* hash64 = own->first_attribute("hash64");
    const Attribute* path = own->first_attribute("path");
    if (!hash32 || !hash64 || !path) {
      Warn(log, kPatchDocumentAttributeMissing);
      return false;
    }
    flavour.expected_hash32 = std::string(Value(hash32));
    flavour.expected_hash64 = std::string(Value(hash64));
    SetPatchPackagePath(flavour, Value(path));
    CheckPatchApplicable(flavour, check.registry, check.hasher, log, check.is_64bit_os);
  }
  return true;
}

bool ManifestReader::ReadCurrentMajor(std::optional<FlavourSet>& flavours,
                                      std::optional<std::uint32_t>& check_frequency) {
  flavours.reset();
  try {
    std::string text;
    if (!fetcher_.FetchCurrentMajor(text)) {
      Warn(log_, kCurrentMajorFetchNoResponse);
      return false;
    }
    if (!ReadCurrentMajorText(text, registry_, log_, flavours)) return false;
  } catch (const std::bad_alloc&) {
    flavours.reset();
    Warn(log_, kCurrentMajorNoMemory);
    Warn(log_, kCurrentMajorUnreadable);
    return false;
  }
  // The current-major document holds no frequency, so success always sets 1.
  check_frequency = 1;
  return true;
}

bool ManifestReader::DocumentText(std::map<std::string, std::string>& cache,
                                  const std::string& path, std::string& text) {
  // A path that did not fit leaves the flavour without documents.
  if (path.empty()) return false;
  // An empty cached text counts as not cached, so a path that returned nothing is fetched again
  // for the next flavour using it.
  if (auto it = cache.find(path); it != cache.end() && !it->second.empty()) {
    text = it->second;
    return true;
  }
  // The stop request is checked only before a fetch; texts already cached are still handed out.
  if (stop_.StopRequested()) return false;
  text.clear();
  const bool received = fetcher_.FetchDocument(path, text);
  cache[path] = text;
  return received;
}

void ManifestReader::ReadVersionDocuments(FlavourSet& flavours,
                                          std::optional<std::uint32_t>& check_frequency) {
  std::map<std::string, std::string> cache;
  for (PlayerFlavour& flavour : flavours) {
    if (!IsInstalled(registry_, flavour.id)) continue;
    // Out of memory ends this flavour's reading as a failed parse would: logged, no version.
    try {
      std::string text;
      if (!DocumentText(cache, flavour.version_document_path, text)) continue;
      ReadVersionText(text, flavour, log_, check_frequency);
    } catch (const std::bad_alloc&) {
      Warn(log_, kVersionDocumentNoMemory);
    }
  }
}

void ManifestReader::ReadPatchDocuments(
    FlavourSet& flavours, const std::function<bool(const PlayerFlavour&)>& needs_update) {
  std::map<std::string, std::string> cache;
  // A new digest cache for each pass, shared by every flavour in it, so files are hashed afresh on
  // the next call.
  PassDigests digests(hasher_);
  const PatchCheckContext check{registry_, digests, is_64bit_os_};
  for (PlayerFlavour& flavour : flavours) {
    if (!needs_update(flavour)) continue;
    try {
      std::string text;
      if (!DocumentText(cache, flavour.patch_document_path, text)) continue;
      ReadPatchText(text, flavour, log_, check);
    } catch (const std::bad_alloc&) {
      // Running out of memory leaves the flavour without an applicable patch.
      flavour.patch_applicable = false;
      Warn(log_, kPatchDocumentNoMemory);
    }
  }
}

}  // namespace brivo::update
