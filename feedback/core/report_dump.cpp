/*
 * Writes a connection's bytes into its dump: the file opens on the first non-empty bytes, and each
 * write is clipped to the size limit and to what the day's charge grants.
 */
#include "feedback/core/report_dump.h"

#include <algorithm>

namespace brivo::feedback {

bool ReportDump::Take(const char* bytes, std::size_t length, const Opener& open,
                      const Charge& charge) {
  if (length == 0) return true;
  if (!tried_) {
    tried_ = true;
    file_ = open();
  }
  if (!file_ || failed_ || full()) return true;
  const std::uint64_t wanted = std::min<std::uint64_t>(length, kMaxDumpBytes - written_);
  // A charge that grants more than was asked is clipped back to `wanted`.
  const std::uint64_t granted = charge ? std::min(charge(wanted), wanted) : wanted;
  if (granted < wanted) cut_ = true;
  if (granted == 0) return true;
  if (!file_->Append(bytes, static_cast<std::size_t>(granted))) {
    failed_ = true;
    return false;
  }
  written_ += granted;
  return true;
}

}  // namespace brivo::feedback
