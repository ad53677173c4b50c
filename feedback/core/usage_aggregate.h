#pragma once
// The per-user usage aggregate the data sender folds reports into: one entry per user agent,
// player version and render mode, each with its counters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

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

class UsageAggregate {
 public:
  using Map = std::map<UsageKey, UsageCounts, UsageKeyLess>;

  // At most `max_entries` entries: a record whose key would make one more is dropped (each
  // such request counted in dropped()), while records of existing entries still count.
  explicit UsageAggregate(std::size_t max_entries = SIZE_MAX) : max_entries_(max_entries) {}

  // Inserts a copy of the record when no entry has an equal key, else adds its counters into
  // that entry (whose key fields stay as they are).
  void Merge(const UsageKey& key, const UsageCounts& counts);
  // The counters of the entry with an equal key, inserted with zero counters (and a copy of
  // `key`) when there is none; adding a record into them is the same as Merge. When the
  // aggregate is full, a scratch set of counters that is cleared at the next such call.
  UsageCounts& CountsFor(const UsageKey& key);
  void Clear() {
    entries_.clear();
    dropped_ = 0;
  }
  void set_max_entries(std::size_t max_entries) { max_entries_ = max_entries; }
  // Records (Merge) or counter requests (CountsFor) refused since the last Clear because the
  // aggregate was full.
  std::uint64_t dropped() const { return dropped_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const Map& entries() const { return entries_; }

 private:
  Map entries_;
  std::size_t max_entries_;
  std::uint64_t dropped_ = 0;
  UsageCounts overflow_;
};

}  // namespace brivo::feedback
