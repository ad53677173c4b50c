/*
 * Implements the key ordering, text cutting and counter merging of the usage aggregate. A new
 * entry or log message is charged its TextCost through ChargeText against the aggregate's text
 * budget. CountsFor and AddEntry also check the entry limit and count refusals in dropped_, while
 * AddLog counts them in dropped_messages_. All counters add through AddCount, wrapping at 32 bits.
 */
#include "feedback/core/usage_aggregate.h"

namespace brivo::feedback {

bool UsageKeyLess::operator()(const UsageKey& a, const UsageKey& b) const {
  // std::string compares through char_traits<char>::compare, which orders like memcmp
  // (unsigned bytes, the shorter string first on a common prefix).
  if (int c = a.UserAgent.compare(b.UserAgent)) return c < 0;
  if (int c = a.BrivoVersion.compare(b.BrivoVersion)) return c < 0;
  return a.RenderMode.compare(b.RenderMode) < 0;
}

// Leaves out OS and OSType as UsageKeyLess does, so two keys are equal here exactly when neither
// orders before the other.
bool SameUsageKey(const UsageKey& a, const UsageKey& b) {
  return a.UserAgent == b.UserAgent && a.BrivoVersion == b.BrivoVersion &&
         a.RenderMode == b.RenderMode;
}

std::string_view CutText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Needs text.size() > limit so that text[end] exists. Example: "aé" is 61 C3 A9; with limit 2,
  // end starts at A9, a continuation byte, and backs to 1, giving "a".
  std::size_t end = limit;
  // Back over at most three continuation bytes to the start of the sequence they belong to.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
    --end;
  return text.substr(0, end);
}

void UsageCounts::Add(const UsageCounts& other) {
  for (std::size_t i = 0; i < qs.size(); ++i) qs[i] = AddCount(qs[i], other.qs[i]);
  for (std::size_t i = 0; i < mvx.size(); ++i) mvx[i] = AddCount(mvx[i], other.mvx[i]);
  for (std::size_t i = 0; i < api.size(); ++i) api[i] = AddCount(api[i], other.api[i]);
  // Unlike AddLog, messages are added here with no text charge or limit.
  for (const auto& [message, count] : other.logs) {
    auto [it, inserted] = logs.try_emplace(message, count);
    if (!inserted) it->second = AddCount(it->second, count);
  }
}

void UsageAggregate::Merge(const UsageKey& key, const UsageCounts& counts) {
  UsageCounts* entry = CountsFor(key);
  // A refused key drops the whole record, counters and logs alike; CountsFor has already counted
  // it.
  if (!entry) return;
  for (std::size_t i = 0; i < entry->qs.size(); ++i)
    entry->qs[i] = AddCount(entry->qs[i], counts.qs[i]);
  for (std::size_t i = 0; i < entry->mvx.size(); ++i)
    entry->mvx[i] = AddCount(entry->mvx[i], counts.mvx[i]);
  for (std::size_t i = 0; i < entry->api.size(); ++i)
    entry->api[i] = AddCount(entry->api[i], counts.api[i]);
  for (const auto& [message, count] : counts.logs) AddLog(*entry, message, count);
}

bool UsageAggregate::ChargeText(std::size_t bytes) {
  const std::uint64_t cost = TextCost(bytes);
  // Compares against the budget left instead of adding first, so the sum cannot overflow; the min
  // gives zero left when a lowered limit is already passed. Example: limit 200, 100 used, a
  // 40-byte text costs 104 and is refused.
  if (cost > max_text_bytes_ - std::min(text_bytes_, max_text_bytes_)) return false;
  text_bytes_ += cost;
  return true;
}

UsageCounts* UsageAggregate::CountsFor(const UsageKey& key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) return &it->second;
  // OS and OSType are the machine's names, the same in every entry: only the three report
  // texts are charged.
  if (entries_.size() >= max_entries_ ||
      !ChargeText(key.UserAgent.size() + key.BrivoVersion.size() + key.RenderMode.size())) {
    ++dropped_;
    return nullptr;
  }
  return &entries_.emplace(key, UsageCounts{}).first->second;
}

UsageAggregate::Map::value_type* UsageAggregate::AddEntry(std::string_view user_agent,
                                                          std::string_view version,
                                                          std::string_view render_mode,
                                                          std::string_view os,
                                                          std::string_view os_type) {
  if (entries_.size() >= max_entries_ ||
      !ChargeText(user_agent.size() + version.size() + render_mode.size())) {
    ++dropped_;
    return nullptr;
  }
  UsageKey key{std::string(user_agent), std::string(version), std::string(render_mode),
               std::string(os), std::string(os_type)};
  // Returns the map node so the caller can reach both the stored key and its counters.
  return &*entries_.emplace(std::move(key), UsageCounts{}).first;
}

bool UsageAggregate::AddLog(UsageCounts& entry, std::string_view message, std::int32_t count) {
  // A message the entry already has costs nothing more; only a new one is charged.
  if (auto it = entry.logs.find(message); it != entry.logs.end()) {
    it->second = AddCount(it->second, count);
    return true;
  }
  if (!ChargeText(message.size())) {
    ++dropped_messages_;
    return false;
  }
  entry.logs.emplace(std::string(message), count);
  return true;
}

}  // namespace brivo::feedback
