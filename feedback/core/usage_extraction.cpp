#include "feedback/core/usage_extraction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feedback/core/probe_slots.h"
#include "feedback/tavo/tavo.h"

namespace brivo::feedback {
namespace {

using NativeTavo::TavoValue;

enum class KeyKind {
  kOther,
  kVersion,
  kIgnored,
  kUserAgent,
  kPlayerVersion,
  kRenderMode,
  kMvx,
  kQs,
  kApi,
  kLog
};

template <std::size_t N>
bool Same(const char* p, const char (&literal)[N]) {
  return std::memcmp(p, literal, N - 1) == 0;  // constant length: compiled inline
}

// The whole key, byte for byte, against the ten keys the record knows.
KeyKind Classify(std::string_view key) {
  const char* p = key.data();
  switch (key.size()) {
    case 9:
      if (Same(p, ".tlm.meta") || Same(p, ".tlm.date")) return KeyKind::kIgnored;
      break;
    case 12:
      if (Same(p, ".tlm.version")) return KeyKind::kVersion;
      break;
    case 14:
      if (Same(p, ".analytics.api")) return KeyKind::kApi;
      if (Same(p, ".analytics.log")) return KeyKind::kLog;
      break;
    case 16:
      if (Same(p, ".analytics.wmode")) return KeyKind::kRenderMode;
      break;
    case 20:
      if (Same(p, ".analytics.useragent")) return KeyKind::kUserAgent;
      break;
    case 21:
      if (Same(p, ".analytics.qs.version")) return KeyKind::kQs;
      break;
    case 22:
      if (Same(p, ".analytics.mvx.version")) return KeyKind::kMvx;
      break;
    case 25:
      if (Same(p, ".analytics.player.version")) return KeyKind::kPlayerVersion;
      break;
    default:
      break;
  }
  return KeyKind::kOther;
}

// The text of a string block, whole (a string may hold NUL bytes).
std::string_view TextOf(void* block) {
  return std::string_view(NativeTavo::Text::CStr(block), NativeTavo::Text::SizeOf(block));
}

// What a text was found to be, by its shared block. The decoder interns the strings of a
// stream, so a repeated text arrives as the same block and its earlier answer is found without
// hashing or comparing its bytes. The map holds a reference on every block it keeps, so an
// address it knows can never come back holding another text. Past kMaxEntries distinct texts
// (a stream built to grow it) nothing more is kept and the caller works the answer out again.
class BlockAnswers {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  const std::uint32_t* Find(const void* block) const {
    const Slot* slot = slots_.Find(Start(block), [&](const Slot& s) { return s.block == block; });
    return slot != nullptr ? &slot->value : nullptr;
  }
  // `block` must not be in the map yet. An empty text is never kept: the decoder makes a
  // block of its own for each one, so its address would never be seen again.
  void Put(void* block, std::uint32_t value) {
    if (NativeTavo::Text::SizeOf(block) == 0 || held_.size() >= kMaxEntries) return;
    slots_.Reserve(held_.size() + 1, 64, [](const Slot& s) { return Start(s.block); });
    held_.push_back(NativeTavo::Text::Share(block));
    slots_.Put(Slot{block, value}, Start(block));
  }

 private:
  struct Slot {
    const void* block = nullptr;
    std::uint32_t value = 0;
    bool taken() const { return block != nullptr; }
  };
  static std::size_t Start(const void* block) {
    // Fibonacci hashing of the address: blocks sit a few dozen bytes apart.
    const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) >> 4;
    return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 40);
  }

  ProbeSlots<Slot> slots_;
  std::vector<NativeTavo::Text> held_;
};

// The aggregate entry of each combination of key texts seen, by their shared blocks (a null
// block for a text never sent), with references held on them as in BlockAnswers. Reports of
// a stream come from a handful of combinations; each is looked up in the aggregate once.
class EntryCache {
 public:
  static constexpr std::size_t kMaxEntries = 4096;
  struct Entry {
    UsageCounts* counts = nullptr;
    std::uint32_t ordinal = 0;  // the entry's number within this extraction
  };

  const Entry* Find(const NativeTavo::Text& a, const NativeTavo::Text& b,
                    const NativeTavo::Text& c) const {
    const void* key[3] = {a.block(), b.block(), c.block()};
    const Slot* slot = slots_.Find(Start(key), [&](const Slot& s) {
      return s.blocks[0] == key[0] && s.blocks[1] == key[1] && s.blocks[2] == key[2];
    });
    return slot != nullptr ? &slot->entry : nullptr;
  }
  // `a` is not empty; the combination must not be in the cache yet. A combination with an
  // empty text is not kept (the decoder makes a block of its own for each empty text).
  void Put(const NativeTavo::Text& a, const NativeTavo::Text& b, const NativeTavo::Text& c,
           Entry entry) {
    if (a.size() == 0 || (!b.null() && b.size() == 0) || (!c.null() && c.size() == 0)) return;
    if (held_.size() >= 3 * kMaxEntries) return;
    slots_.Reserve(held_.size() / 3 + 1, 64, [](const Slot& s) { return Start(s.blocks); });
    held_.push_back(a);
    held_.push_back(b);
    held_.push_back(c);
    const Slot slot{{a.block(), b.block(), c.block()}, entry};
    slots_.Put(slot, Start(slot.blocks));
  }

 private:
  struct Slot {
    const void* blocks[3] = {nullptr, nullptr, nullptr};
    Entry entry;
    bool taken() const { return blocks[0] != nullptr; }
  };
  static std::size_t Start(const void* const (&blocks)[3]) {
    auto word = [](const void* p) {
      return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) >> 4;
    };
    const std::uint64_t v = (word(blocks[0]) * 31 + word(blocks[1])) * 31 + word(blocks[2]);
    return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 40);
  }

  ProbeSlots<Slot> slots_;
  std::vector<NativeTavo::Text> held_;
};

// Log message counts of the extraction per aggregate entry and message, added into the
// entries' maps once at its end: a map node per counter touched for every report would be a
// cache miss each, and a table per entry sized for every message would grow with entries times
// messages. This grows with the pairs really seen. A sum cannot wrap back to zero: it counts
// items of one stream, fewer than 2^31.
class LogSums {
 public:
  void Add(std::uint32_t entry, std::uint32_t message, std::uint32_t count) {
    const std::uint64_t key = (std::uint64_t{entry} + 1) << 32 | message;  // never 0
    slots_.Reserve(used_ + 1, 256, [](const Slot& s) { return Start(s.key); });
    Slot* slot = slots_.Probe(Start(key), [&](const Slot& s) { return s.key == key; });
    if (!slot->taken()) {
      slot->key = key;
      ++used_;
    }
    slot->sum += count;
  }
  // Calls add(entry, message, sum) for every pair with a count.
  template <class F>
  void ForEach(F&& add) const {
    for (const Slot& slot : slots_.slots())
      if (slot.taken())
        add(static_cast<std::uint32_t>((slot.key >> 32) - 1), static_cast<std::uint32_t>(slot.key),
            slot.sum);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t sum = 0;
    bool taken() const { return key != 0; }
  };
  static std::size_t Start(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40);
  }

  ProbeSlots<Slot> slots_;
  std::size_t used_ = 0;
};

// Room for one more element, by doubling.
template <class T>
void Room(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(16, v.size() * 2));
}

// Keyed hash of a text as cut to `limit`: the hash its block keeps (worked out once, when the
// decoder interned it) when nothing was cut.
std::uint32_t CutHash(void* block, std::string_view cut) {
  return cut.size() == NativeTavo::Text::SizeOf(block) ? NativeTavo::Text::KeyedHashOf(block)
                                                       : NativeTavo::KeyedHash(cut);
}

// This extraction's log messages by content (as cut), numbered in the order first seen. The
// texts are the decoder's blocks, held by reference: indexing a message copies none of it.
// Probed by keyed hashes, so no stream can make its messages collide.
class MessageIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t Find(std::string_view message, std::uint32_t hash) const {
    const Slot* slot = slots_.Find(hash, [&](const Slot& s) {
      return s.hash == hash && texts_[s.number - 1] == message;
    });
    return slot != nullptr ? slot->number - 1 : kNone;
  }
  // `message` (a cut of `block`'s text) must not be in the index yet; its number.
  std::uint32_t Add(void* block, std::string_view message, std::uint32_t hash) {
    // Room first, so that a failed allocation leaves the index as it was.
    slots_.Reserve(texts_.size() + 1, 256, [](const Slot& s) { return s.hash; });
    Room(held_);
    Room(texts_);
    held_.push_back(NativeTavo::Text::Share(block));
    texts_.push_back(message);
    const auto number = static_cast<std::uint32_t>(texts_.size());
    slots_.Put(Slot{hash, number}, hash);
    return number - 1;
  }
  std::string_view At(std::uint32_t number) const { return texts_[number]; }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number = 0;  // 1 + the message's number; 0 for an empty slot
    bool taken() const { return number != 0; }
  };

  ProbeSlots<Slot> slots_;
  std::vector<NativeTavo::Text> held_;
  std::vector<std::string_view> texts_;  // into the held blocks
};

// The aggregate's entries by the content of their keys, for a stream whose reports keep
// bringing combinations the entry cache does not know: a look-up costs a hash and a probe or
// two instead of a walk down the aggregate's tree. Built from the aggregate when first needed;
// entries this extraction adds come in through Add. Keyed hashes again.
class EntryIndex {
 public:
  using Entry = UsageAggregate::Map::value_type;

  static std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    return a ^ rotl(b, 11) ^ rotl(c, 22);
  }

  bool built() const { return built_; }
  void Build(UsageAggregate& aggregate) {
    built_ = true;
    aggregate.VisitEntries([&](Entry& entry) {
      const UsageKey& k = entry.first;
      Add(&entry, Hash(NativeTavo::KeyedHash(k.UserAgent), NativeTavo::KeyedHash(k.BrivoVersion),
                       NativeTavo::KeyedHash(k.RenderMode)));
    });
  }
  Entry* Find(std::string_view a, std::string_view b, std::string_view c, std::uint32_t hash) const {
    const Slot* slot = slots_.Find(hash, [&](const Slot& s) {
      const UsageKey& k = s.entry->first;
      return s.hash == hash && k.UserAgent == a && k.BrivoVersion == b && k.RenderMode == c;
    });
    return slot != nullptr ? slot->entry : nullptr;
  }
  void Add(Entry* entry, std::uint32_t hash) {
    slots_.Reserve(count_ + 1, 64, [](const Slot& s) { return s.hash; });
    slots_.Put(Slot{entry, hash}, hash);
    ++count_;
  }

 private:
  struct Slot {
    Entry* entry = nullptr;
    std::uint32_t hash = 0;
    bool taken() const { return entry != nullptr; }
  };

  ProbeSlots<Slot> slots_;
  std::size_t count_ = 0;
  bool built_ = false;
};

// The two members an item is read by, worked out once per class description: member 0 is the
// key and member 1 the value, each found as the first member of the same name (names compared
// as C strings, as a look-up by name does), so items of a class whose members come in another
// order, or repeat a name, read exactly as by name.
class ItemMembers {
 public:
  // False when `info` does not describe items (not exactly two members).
  bool Use(NativeTavo::NativeClassInfo* info) {
    if (info != info_) Learn(info);
    return usable_;
  }
  const TavoValue* Key(const NativeTavo::NativeObject& item) const { return Member(item, 0); }
  const TavoValue* Value(const NativeTavo::NativeObject& item) const { return Member(item, 1); }

 private:
  void Learn(NativeTavo::NativeClassInfo* info) {
    info_ = info;
    usable_ = info->sealedMemberCount() == 2;
    // Objects of the decoder's own class description are always its generic objects.
    generic_ = info->asGeneric() != nullptr;
    for (int m = 0; m < 2; ++m) {
      names_[m] = usable_ ? info->sealedMemberName(m) : nullptr;
      slots_[m] = -1;
      if (!names_[m]) continue;
      for (std::int32_t i = 0; i < 2; ++i) {
        const char* name = info->sealedMemberName(i);
        if (!name) break;
        if (std::strcmp(name, names_[m]) == 0) {
          slots_[m] = i;
          break;
        }
      }
    }
  }
  const TavoValue* Member(const NativeTavo::NativeObject& item, int m) const {
    if (generic_) {
      return slots_[m] < 0 ? nullptr
                           : static_cast<const NativeTavo::GenericObject&>(item).slot(
                                 static_cast<std::uint32_t>(slots_[m]));
    }
    return item.sealedMemberValue(names_[m]);
  }

  NativeTavo::NativeClassInfo* info_ = nullptr;
  bool usable_ = false;
  bool generic_ = false;
  const char* names_[2] = {nullptr, nullptr};
  std::int32_t slots_[2] = {-1, -1};
};

// One report's record, from its first item to the next ".tlm.version" or the end. Only the
// counters a report touched are added into the aggregate at its end and reset afterwards:
// the same sums as adding the whole record, without walking four hundred zero counters for
// every report.
class ReportState {
 public:
  ReportState(const ApiNameMap& api, const MachineNames& machine, std::FILE* trace,
              UsageAggregate& aggregate)
      : api_(api), machine_(machine), trace_(trace), aggregate_(aggregate) {}

  // A report counts only once a user agent was seen; anything else of it is dropped.
  void End() {
    const EntryCache::Entry* found = user_agent_.size() != 0 ? &Entry() : nullptr;
    // A report of a key the aggregate has no room for is dropped (counted by the aggregate).
    if (found && found->counts) {
      UsageCounts& entry = *found->counts;
      for (std::size_t v : {std::size_t{2}, std::size_t{3}})
        entry.qs[v] = AddCount(entry.qs[v], qs_[v]);
      for (std::uint8_t v : mvx_touched_) entry.mvx[v] = AddCount(entry.mvx[v], 1);
      for (std::uint8_t code : api_touched_)
        entry.api[code] = AddCount(entry.api[code], api_counts_[code]);
      for (std::uint32_t index : logs_touched_)
        log_sums_.Add(found->ordinal, index, static_cast<std::uint32_t>(log_counts_[index]));
      ++merged_;
    }
    user_agent_.reset();
    version_.reset();
    render_mode_.reset();
    qs_ = {};
    for (std::uint8_t v : mvx_touched_) mvx_[v] = 0;
    mvx_touched_.clear();
    for (std::uint8_t code : api_touched_) api_counts_[code] = 0;
    api_touched_.clear();
    for (std::uint32_t index : logs_touched_) log_counts_[index] = 0;
    logs_touched_.clear();
  }

  void Apply(KeyKind kind, const TavoValue* value) {
    void* text = value ? value->textBlock() : nullptr;
    const bool integer = value && value->kind() == NativeTavo::kMarkerInteger;
    switch (kind) {
      case KeyKind::kUserAgent:
        // The record's OS names come with its user agent: a counted report always has them.
        if (text) Keep(user_agent_, text);
        break;
      case KeyKind::kPlayerVersion:
        if (text) Keep(version_, text);
        break;
      case KeyKind::kRenderMode:
        if (text) Keep(render_mode_, text);
        break;
      case KeyKind::kMvx:
        if (integer) {
          const std::int32_t v = TraceNumber(value->integer());
          if (v >= 1 && v <= kMaxMvxVersion && !mvx_[static_cast<std::size_t>(v)]) {
            mvx_[static_cast<std::size_t>(v)] = 1;
            mvx_touched_.push_back(static_cast<std::uint8_t>(v));
          }
        }
        break;
      case KeyKind::kQs:
        if (integer) {
          const std::int32_t v = TraceNumber(value->integer());
          if (v == 2 || v == 3) qs_[static_cast<std::size_t>(v)] = 1;
        }
        break;
      case KeyKind::kApi:
        if (text) CountApi(text);
        break;
      case KeyKind::kLog:
        if (text) CountLog(text);
        break;
      default:
        break;
    }
  }

  // Adds the log message counts into the aggregate; after the last End(). The index of this
  // dump's messages goes with it, and so does its charge.
  void Finish() {
    log_sums_.ForEach([&](std::uint32_t entry, std::uint32_t message, std::uint32_t sum) {
      aggregate_.AddLog(*entries_by_ordinal_[entry], messages_.At(message),
                        static_cast<std::int32_t>(sum));
    });
    aggregate_.ReleaseText(index_charge_);
    index_charge_ = 0;
  }

  std::uint64_t merged() const { return merged_; }
  std::uint64_t cut_texts() const { return cut_texts_; }

 private:
  void Keep(NativeTavo::Text& field, void* block) {
    TraceText(block, kMaxKeyFieldBytes);
    if (field.block() != block) field = NativeTavo::Text::Share(block);
  }

  // The aggregate entry of this report's key, and the counters of its log messages.
  const EntryCache::Entry& Entry() {
    if (const EntryCache::Entry* known = entries_.Find(user_agent_, version_, render_mode_))
      return *known;
    // Past the cache's size each report of a new combination comes here: cut, its texts cost
    // a bounded hash and compare, however long they were sent.
    const std::string_view user_agent = CutText(user_agent_.view(), kMaxKeyFieldBytes);
    const std::string_view version = CutText(version_.view(), kMaxKeyFieldBytes);
    const std::string_view render_mode = CutText(render_mode_.view(), kMaxKeyFieldBytes);
    if (!index_.built() && ++misses_ <= kTreeLookups) {
      // A few new combinations per stream: the aggregate's own look-up is cheaper than an index.
      key_.UserAgent.assign(user_agent);
      key_.BrivoVersion.assign(version);
      key_.RenderMode.assign(render_mode);
      key_.OS = machine_.os;
      key_.OSType = machine_.arch;
      found_.counts = aggregate_.CountsFor(key_);
    } else {
      if (!index_.built()) index_.Build(aggregate_);
      const std::uint32_t hash =
          EntryIndex::Hash(CutHash(user_agent_.block(), user_agent),
                           CutHash(version_.block(), version), CutHash(render_mode_.block(), render_mode));
      EntryIndex::Entry* entry = index_.Find(user_agent, version, render_mode, hash);
      if (!entry) {
        // A key refused here costs no copy: the aggregate only counts it.
        entry = aggregate_.AddEntry(user_agent, version, render_mode, machine_.os, machine_.arch);
        if (entry) index_.Add(entry, hash);
      }
      found_.counts = entry ? &entry->second : nullptr;
    }
    found_.ordinal = 0;
    if (found_.counts) {
      // Other texts may name an entry already seen ("" and a text never sent read alike).
      const auto [known, added] = ordinals_.try_emplace(
          found_.counts, static_cast<std::uint32_t>(entries_by_ordinal_.size()));
      if (added) entries_by_ordinal_.push_back(found_.counts);
      found_.ordinal = known->second;
    }
    // A refused combination is remembered too: its later reports cost a look-up here only.
    entries_.Put(user_agent_, version_, render_mode_, found_);
    return found_;
  }

  void CountApi(void* block) {
    TraceText(block, SIZE_MAX);
    std::uint32_t code;
    if (const std::uint32_t* known = api_cache_.Find(block)) {
      code = *known;
    } else {
      code = static_cast<std::uint32_t>(api_.CodeOf(TextOf(block)).value_or(0));
      api_cache_.Put(block, code);
    }
    if (code == 0) return;  // not in the table
    if (api_counts_[code] == 0) api_touched_.push_back(static_cast<std::uint8_t>(code));
    api_counts_[code] = AddCount(api_counts_[code], 1);
  }

  void CountLog(void* block) {
    TraceText(block, kMaxLogMessageBytes);
    std::uint32_t index;
    if (const std::uint32_t* known = log_cache_.Find(block)) {
      index = *known;
      if (index == kDroppedMessage) return;
    } else {
      const std::string_view message = CutText(TextOf(block), kMaxLogMessageBytes);
      const std::uint32_t hash = CutHash(block, message);
      index = messages_.Find(message, hash);
      if (index == MessageIndex::kNone) {
        // Charged as two copies of the message, what an index of copied texts would hold, so
        // that what fits the pass does not hang on how the index keeps its texts; once the
        // pass's text budget is spent, new messages are dropped.
        if (!aggregate_.ChargeText(2 * message.size())) {
          log_cache_.Put(block, kDroppedMessage);
          return;
        }
        index_charge_ += TextCost(2 * message.size());
        Room(log_counts_);
        index = messages_.Add(block, message, hash);
        log_counts_.push_back(0);
      }
      log_cache_.Put(block, index);
    }
    if (log_counts_[index] == 0) logs_touched_.push_back(index);
    log_counts_[index] = AddCount(log_counts_[index], 1);
  }

  // Traces a text as far as it is kept, and says when it was cut.
  void TraceText(void* block, std::size_t limit) {
    const std::string_view whole = TextOf(block);
    if (whole.size() > limit) ++cut_texts_;
    if (!trace_) return;
    const std::string_view text = CutText(whole, limit);
    std::fprintf(trace_, " %.*s\n", static_cast<int>(text.size()), text.data());
    if (text.size() != whole.size())
      std::fprintf(trace_, " (cut to %zu of %zu bytes)\n", text.size(), whole.size());
  }
  std::int32_t TraceNumber(std::int32_t v) {
    if (trace_) std::fprintf(trace_, " %d\n", static_cast<int>(v));
    return v;
  }

  const ApiNameMap& api_;
  const MachineNames& machine_;
  std::FILE* trace_;
  UsageAggregate& aggregate_;
  std::uint64_t merged_ = 0;
  std::uint64_t cut_texts_ = 0;
  std::uint64_t index_charge_ = 0;  // of the message index, given back at Finish
  static constexpr std::uint32_t kDroppedMessage = UINT32_MAX;

  // This report's key texts (a null text reads as empty).
  NativeTavo::Text user_agent_;
  NativeTavo::Text version_;
  NativeTavo::Text render_mode_;
  UsageKey key_;
  EntryCache::Entry found_;
  std::array<std::int32_t, 4> qs_{};
  std::array<std::uint8_t, kMaxMvxVersion + 1> mvx_{};
  std::vector<std::uint8_t> mvx_touched_;
  // A count that wraps back to exactly 0 would be listed twice; 2^32 items do not fit in a file.
  std::array<std::int32_t, kApiCount + 1> api_counts_{};
  std::vector<std::uint8_t> api_touched_;
  std::vector<std::int32_t> log_counts_;
  std::vector<std::uint32_t> logs_touched_;

  // For the whole stream: the texts seen so far.
  BlockAnswers api_cache_;
  BlockAnswers log_cache_;
  MessageIndex messages_;
  // Aggregate entries (map nodes) stay put while the file is extracted.
  EntryCache entries_;
  static constexpr std::uint32_t kTreeLookups = 64;  // new combinations before the index is built
  std::uint32_t misses_ = 0;
  EntryIndex index_;
  std::unordered_map<const UsageCounts*, std::uint32_t> ordinals_;
  std::vector<UsageCounts*> entries_by_ordinal_;
  LogSums log_sums_;
};

}  // namespace

ExtractionResult UsageReportExtractor::ExtractBytes(const std::uint8_t* data, std::size_t size,
                                                    UsageAggregate& aggregate) {
  ExtractionResult result;
  ReportState report(api_, machine_, trace_, aggregate);
  if (size != 0) {
    // Declared before the decoder, so it goes after it: it holds references on texts only.
    BlockAnswers key_kinds;
    // Reads the caller's bytes where they are: no second copy of a 5 MiB file.
    NativeTavo::StreamDecoder decoder(data, size, NativeTavo::StreamDecoder::Input::kBorrow);
    TavoValue value;
    ItemMembers members;
    bool stopped = false;
    while (!decoder.atEnd()) {
      const bool read = decoder.next(value);
      if (trace_) std::fputs("\n{\n", trace_);
      if (!read) {
        stopped = true;
        break;
      }
      ++result.values;
      auto* item = value.as<NativeTavo::NativeObject>();
      NativeTavo::NativeClassInfo* info = item ? item->classInfo() : nullptr;
      if (!info) {  // anything but an item at top level is skipped
        if (trace_) std::fputs("}\n", trace_);
        continue;
      }
      if (!members.Use(info)) {
        stopped = true;
        break;
      }
      const TavoValue* key_value = members.Key(*item);
      void* key = key_value ? key_value->textBlock() : nullptr;
      if (!key) {
        stopped = true;
        break;
      }
      KeyKind kind;
      if (const std::uint32_t* known = key_kinds.Find(key)) {
        kind = static_cast<KeyKind>(*known);
      } else {
        kind = Classify(TextOf(key));
        key_kinds.Put(key, static_cast<std::uint32_t>(kind));
      }
      if (trace_) {
        const std::string_view text = TextOf(key);
        std::fprintf(trace_, "%.*s:", static_cast<int>(text.size()), text.data());
      }
      if (kind == KeyKind::kVersion || kind == KeyKind::kIgnored) {
        if (trace_) std::fputs(" ignore\n", trace_);
        if (kind == KeyKind::kVersion) report.End();
      } else if (kind != KeyKind::kOther) {
        report.Apply(kind, members.Value(*item));
      }
      if (trace_) std::fputs("}\n", trace_);
    }
    // Records go before the decoder: decoded objects use its tables.
    value.clear();
    result.offset = decoder.offset();
    if (stopped) result.outcome = ExtractionOutcome::kStoppedEarly;
  }
  report.End();
  report.Finish();
  result.reports = report.merged();
  result.cut_texts = report.cut_texts();
  result.aggregate_has_entries = !aggregate.empty();
  return result;
}

ExtractionResult UsageReportExtractor::ExtractFile(UserDataTree& files, const std::string& path,
                                                   UsageAggregate& aggregate) {
  ExtractionResult refused;
  refused.outcome = ExtractionOutcome::kRefused;
  refused.aggregate_has_entries = !aggregate.empty();

  OpenStatus status = OpenStatus::kFailed;
  auto reader = files.OpenRead(path, status);
  if (!reader) {
    if (status == OpenStatus::kBusy) refused.outcome = ExtractionOutcome::kBusy;
    return refused;
  }
  const std::optional<std::uint64_t> size = reader->Size();
  if (!size || *size > kMaxReportFileBytes) return refused;

  // One spare zero byte after the data, as the decoder's input has always had.
  const auto wanted = static_cast<std::size_t>(*size);  // fits: at most kMaxReportFileBytes
  std::vector<std::uint8_t> bytes(wanted + 1, 0);
  std::size_t filled = 0;
  while (filled < wanted) {
    const std::size_t n =
        reader->Read(reinterpret_cast<char*>(bytes.data()) + filled, wanted - filled);
    if (n == 0) break;
    filled += n;
  }
  if (filled < wanted || reader->Failed()) return refused;
  reader.reset();
  return ExtractBytes(bytes.data(), filled, aggregate);
}

}  // namespace brivo::feedback
