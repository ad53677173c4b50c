/*
 * Gives the feedback folders their Windows inputs: one function-static clock, shared by every
 * caller, for UTC timestamps and the local calendar day, and the local-data switch read through
 * SASM.
 */
#include "feedback/win/feedback_folders_win.h"

#include <windows.h>

#include "shared/settings/config_store.h"
#include "shared/settings/owned_string.h"

namespace brivo::feedback {

namespace {

class WinFolderClock : public FolderClock {
 public:
  std::uint64_t NowUtc() override {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // High and low halves joined into one 64-bit FILETIME tick count.
    return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  }
  LocalDate Today() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
  }
};

}  // namespace

FolderClock& RealFolderClock() {
  static WinFolderClock clock;
  return clock;
}

bool EnableLocalAppData() { return SASM::ReadBool(SASM::ReadSetting("EnableLocalAppData")); }

}  // namespace brivo::feedback
