/*
 * Works out, from each occupied slot's accept and last-heard times, which connections to close
 * now, how long to wait, and which slot a newcomer replaces.
 */
#include "feedback/core/connection_schedule.h"

#include <algorithm>

namespace brivo::feedback {

namespace {

// Milliseconds until `deadline`: never kNoTimeLimit itself, which would mean no deadline at all.
std::uint32_t Remaining(std::uint64_t deadline, std::uint64_t now) {
  if (deadline <= now) return 0;
  // The clamp keeps a far deadline a finite wait; e.g. 2^40 ms left gives UINT32_MAX - 1.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, kNoTimeLimit - 1));
}

}  // namespace

std::optional<std::size_t> LongestHeldSlot(SlotTable slots) {
  std::optional<std::size_t> longest;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (!slots[slot]) continue;
    // The strict < keeps the first of equal accept times.
    if (!longest || slots[slot]->accepted < slots[*longest]->accepted) longest = slot;
  }
  return longest;
}

ServePlan PlanServe(SlotTable slots, std::uint64_t now) {
  ServePlan plan;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (!slots[slot]) continue;
    const std::uint64_t deadline =
        std::min(slots[slot]->heard + kIdleTimeoutMs, slots[slot]->accepted + kMaxLifetimeMs);
    if (deadline <= now) {
      plan.close.push_back(slot);
      continue;
    }
    plan.wait_ms = std::min(plan.wait_ms, Remaining(deadline, now));
  }
  return plan;
}

}  // namespace brivo::feedback
