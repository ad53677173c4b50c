#pragma once
// The per-user usage aggregate the data sender folds reports into: one entry per user agent,
// player version and render mode, each with its counters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "feedback/core/api_class_names.h"

namespace brivo::feedback {

struct UsageKey {
  std::string UserAgent;
  std::string BrivoVersion;
  std::string RenderMode;
  std::string OS;
  std::string OSType;
};

// Byte-wise on UserAgent, then BrivoVersion, then RenderMode. OS and OSType take no part: a
// record that differs only there merges into the entry that came first.
struct UsageKeyLess {
  bool operator()(const UsageKey& a, const UsageKey& b) const;
};
bool SameUsageKey(const UsageKey& a, const UsageKey& b);

inline constexpr int kMaxMvxVersion = 255;

// The longest key field and log message kept, far above what a player sends (a user agent is a
// few hundred bytes, a message a line): one text a report sends once and references from every
// later report must not be copied whole into every entry and request.
inline constexpr std::size_t kMaxKeyFieldBytes = 1024;
inline constexpr std::size_t kMaxLogMessageBytes = 4096;
// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence that was whole.
std::string_view CutText(std::string_view text, std::size_t limit);

using LogCounts = std::map<std::string, std::int32_t, std::less<>>;

struct UsageCounts {
  // Script-language versions: only slots 2 and 3 are counted.
  std::array<std::int32_t, 4> qs{};
  // Content-file versions 1..255; slot 0 is never counted.
  std::array<std::int32_t, kMaxMvxVersion + 1> mvx{};
  // API codes 1..kApiCount; slot 0 is never counted.
  std::array<std::int32_t, kApiCount + 1> api{};
  // Runtime log message -> how often it was reported, ordered byte-wise.
  LogCounts logs;

  // Adds every counter of `other` into this one.
  void Add(const UsageCounts& other);
  bool operator==(const UsageCounts& other) const = default;
};

// Counters are 32-bit and add with wrap-around rather than undefined overflow; a day's reports
// never come near the limit, but an aggregate read back from a file may hold any value.
inline std::int32_t AddCount(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// What one text held by the aggregate (or by the extraction feeding it) is charged: its bytes and
// about what a map node and a string header cost beside them, so that many short texts are
// counted as the memory they take.
inline constexpr std::size_t kTextOverheadBytes = 64;
inline constexpr std::size_t TextCost(std::size_t bytes) { return bytes + kTextOverheadBytes; }

class UsageAggregate {
 public:
  using Map = std::map<UsageKey, UsageCounts, UsageKeyLess>;

  // At most `max_entries` entries: a record whose key would make one more is dropped (each
  // such request counted in dropped()), while records of existing entries still count. The
  // texts of new keys and new log messages are charged against `max_text_bytes` (TextCost);
  // a key or message that does not fit is dropped the same way.
  explicit UsageAggregate(std::size_t max_entries = SIZE_MAX,
                          std::uint64_t max_text_bytes = UINT64_MAX)
      : max_entries_(max_entries), max_text_bytes_(max_text_bytes) {}

  // Inserts a copy of the record when no entry has an equal key, else adds its counters into
  // that entry (whose key fields stay as they are).
  void Merge(const UsageKey& key, const UsageCounts& counts);
  // The counters of the entry with an equal key, inserted with zero counters (and a copy of
  // `key`) when there is none; adding a record into them is the same as Merge, with log
  // messages added through AddLog. Null when a new entry does not fit.
  UsageCounts* CountsFor(const UsageKey& key);
  // CountsFor for a key the caller knows has no entry yet (the key fields given as texts, OS
  // names beside them): no look-up, and a key refused copies nothing. Null when it does not fit.
  Map::value_type* AddEntry(std::string_view user_agent, std::string_view version,
                            std::string_view render_mode, std::string_view os,
                            std::string_view os_type);
  // Calls visit(Map::value_type&) for every entry, with its counters writable.
  template <class Visit>
  void VisitEntries(Visit&& visit) {
    for (auto& entry : entries_) visit(entry);
  }
  // Adds `count` to `message` of an entry of this aggregate; false (and counted in
  // dropped_messages()) when the message is new to the entry and its text does not fit.
  bool AddLog(UsageCounts& entry, std::string_view message, std::int32_t count);
  // Text held outside the aggregate on its behalf (the extraction's index of one dump's
  // messages): false, nothing charged, when it does not fit; Release gives it back.
  bool ChargeText(std::size_t bytes);
  void ReleaseText(std::uint64_t cost) { text_bytes_ -= std::min(cost, text_bytes_); }

  void Clear() {
    entries_.clear();
    dropped_ = 0;
    dropped_messages_ = 0;
    text_bytes_ = 0;
  }
  void set_max_entries(std::size_t max_entries) { max_entries_ = max_entries; }
  void set_max_text_bytes(std::uint64_t max_text_bytes) { max_text_bytes_ = max_text_bytes; }
  // Records (Merge) or counter requests (CountsFor) refused since the last Clear because the
  // aggregate was full or its text budget spent.
  std::uint64_t dropped() const { return dropped_; }
  // Log messages refused since the last Clear because the text budget was spent.
  std::uint64_t dropped_messages() const { return dropped_messages_; }
  // Text charged since the last Clear and not released.
  std::uint64_t text_bytes() const { return text_bytes_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const Map& entries() const { return entries_; }

 private:
  Map entries_;
  std::size_t max_entries_;
  std::uint64_t max_text_bytes_;
  std::uint64_t text_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_messages_ = 0;
};

}  // namespace brivo::feedback
