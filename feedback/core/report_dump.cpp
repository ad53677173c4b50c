#include "feedback/core/report_dump.h"

#include <algorithm>

namespace brivo::feedback {

bool ReportDump::Take(const char* bytes, std::size_t length, const Opener& open) {
  if (length == 0) return true;
  if (!tried_) {
    tried_ = true;
    file_ = open();
  }
  if (!file_ || failed_ || written_ >= kMaxDumpBytes) return true;
  const std::uint64_t wanted = std::min<std::uint64_t>(length, kMaxDumpBytes - written_);
  if (!file_->Append(bytes, static_cast<std::size_t>(wanted))) {
    failed_ = true;
    return false;
  }
  written_ += wanted;
  return true;
}

}  // namespace brivo::feedback
