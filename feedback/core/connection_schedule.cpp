#include "feedback/core/connection_schedule.h"

#include <algorithm>

namespace brivo::feedback {

namespace {

std::uint32_t Remaining(std::uint64_t deadline, std::uint64_t now) {
  if (deadline <= now) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, UINT32_MAX));
}

}  // namespace

std::optional<std::size_t> QuietestSlot(HeardTimes heard) {
  std::optional<std::size_t> quietest;
  for (std::size_t slot = 0; slot < heard.size(); ++slot) {
    if (!heard[slot]) continue;
    if (!quietest || *heard[slot] < *heard[*quietest]) quietest = slot;
  }
  return quietest;
}

ServePlan PlanServe(HeardTimes heard, std::uint64_t now, std::size_t max_clients) {
  ServePlan plan;
  std::size_t open = 0;
  std::optional<std::uint64_t> quietest;  // among the connections that stay open
  for (std::size_t slot = 0; slot < heard.size(); ++slot) {
    if (!heard[slot]) continue;
    const std::uint64_t last = *heard[slot];
    if (now - last >= kIdleTimeoutMs) {
      plan.close.push_back(slot);
      continue;
    }
    ++open;
    if (!quietest || last < *quietest) quietest = last;
    plan.wait_ms = std::min(plan.wait_ms, Remaining(last + kIdleTimeoutMs, now));
  }
  if (open >= max_clients && quietest) {
    const std::uint64_t replaceable_at = *quietest + kReplaceQuietMs;
    if (replaceable_at > now) {
      // Newcomers wait in the backlog until the quietest may be replaced, and the wait must not
      // report them meanwhile.
      plan.watch_listener = false;
      plan.wait_ms = std::min(plan.wait_ms, Remaining(replaceable_at, now));
    }
  }
  return plan;
}

}  // namespace brivo::feedback
