#include "feedback/core/usage_aggregate.h"

namespace brivo::feedback {

bool UsageKeyLess::operator()(const UsageKey& a, const UsageKey& b) const {
  // std::string compares through char_traits<char>::compare, which orders like memcmp
  // (unsigned bytes, the shorter string first on a common prefix).
  if (int c = a.UserAgent.compare(b.UserAgent)) return c < 0;
  if (int c = a.BrivoVersion.compare(b.BrivoVersion)) return c < 0;
  return a.RenderMode.compare(b.RenderMode) < 0;
}

bool SameUsageKey(const UsageKey& a, const UsageKey& b) {
  return a.UserAgent == b.UserAgent && a.BrivoVersion == b.BrivoVersion &&
         a.RenderMode == b.RenderMode;
}

void UsageCounts::Add(const UsageCounts& other) {
  for (std::size_t i = 0; i < qs.size(); ++i) qs[i] = AddCount(qs[i], other.qs[i]);
  for (std::size_t i = 0; i < mvx.size(); ++i) mvx[i] = AddCount(mvx[i], other.mvx[i]);
  for (std::size_t i = 0; i < api.size(); ++i) api[i] = AddCount(api[i], other.api[i]);
  for (const auto& [message, count] : other.logs) {
    auto [it, inserted] = logs.try_emplace(message, count);
    if (!inserted) it->second = AddCount(it->second, count);
  }
}

void UsageAggregate::Merge(const UsageKey& key, const UsageCounts& counts) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.Add(counts);
  } else if (entries_.size() < max_entries_) {
    entries_.emplace(key, counts);
  } else {
    ++dropped_;
  }
}

UsageCounts& UsageAggregate::CountsFor(const UsageKey& key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second;
  if (entries_.size() < max_entries_) return entries_.emplace(key, UsageCounts{}).first->second;
  ++dropped_;
  overflow_ = UsageCounts{};
  return overflow_;
}

}  // namespace brivo::feedback
