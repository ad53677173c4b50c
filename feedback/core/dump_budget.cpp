/*
 * Tracks each day's dump count and bytes against two caps. Every charge goes through Of, which
 * keeps only the two latest days, so a forgotten day reads as unused again.
 */
#include "feedback/core/dump_budget.h"

#include <algorithm>

namespace brivo::feedback {

DumpBudget::Usage& DumpBudget::Of(const std::string& day) {
  // A connection of the day before may still write after the day changed: it keeps its day.
  if (day != latest_ && day != previous_) {
    // A third day shifts the window. With 06 latest and 05 previous, charging 07 erases 05.
    previous_ = latest_;
    latest_ = day;
    std::erase_if(days_, [&](const auto& entry) {
      return entry.first != latest_ && entry.first != previous_;
    });
  }
  return days_[day];
}

bool DumpBudget::Allows(const std::string& day) const {
  const auto found = days_.find(day);
  // An unseen day has used nothing, so only a zero cap refuses it.
  if (found == days_.end()) return max_dumps_ > 0 && max_bytes_ > 0;
  return found->second.dumps < max_dumps_ && found->second.bytes < max_bytes_;
}

void DumpBudget::CountDump(const std::string& day) { ++Of(day).dumps; }

void DumpBudget::Seed(const std::string& day, std::size_t dumps, std::uint64_t bytes) {
  Usage& usage = Of(day);
  usage.dumps += dumps;
  usage.bytes += bytes;
}

std::uint64_t DumpBudget::TakeBytes(const std::string& day, std::uint64_t wanted) {
  Usage& usage = Of(day);
  // Seed can push use past the cap, so room is clamped at zero instead of wrapping round.
  const std::uint64_t room = usage.bytes < max_bytes_ ? max_bytes_ - usage.bytes : 0;
  const std::uint64_t taken = std::min(wanted, room);
  usage.bytes += taken;
  return taken;
}

bool DumpBudget::TellSpent(const std::string& day) {
  Usage& usage = Of(day);
  if (usage.told) return false;
  usage.told = true;
  return true;
}

}  // namespace brivo::feedback
