/*
 * Expands the header's event list into one constant table of EventInfo rows. A compile-time check
 * requires the codes to ascend with no repeats. FindEvent looks a code up in the table by binary
 * search, and AllEvents hands out the whole table.
 */
#include "update/core/event_codes.h"

#include <algorithm>
#include <array>

namespace brivo::update {

namespace {

constexpr LogLevel I = LogLevel::kInfo;
constexpr LogLevel W = LogLevel::kWarning;
constexpr LogLevel E = LogLevel::kError;
constexpr EventDetail N = EventDetail::kNone;
constexpr EventDetail S = EventDetail::kSystemError;
constexpr EventDetail T = EventDetail::kText;
constexpr EventDetail C = EventDetail::kControlCode;

constexpr std::string_view kDigest = "file digest";
constexpr std::string_view kDownload = "download";
constexpr std::string_view kLaunch = "installer launch";
constexpr std::string_view kHost = "service host";
constexpr std::string_view kEntry = "command line";
constexpr std::string_view kCheck = "update check";
constexpr std::string_view kSettings = "settings";
constexpr std::string_view kManifest = "manifests";
constexpr std::string_view kTask = "scheduled task";

#define BRIVO_UPDATE_EVENT_ROW(name, code, level, detail, area, meaning) \
  {code, level, detail, area, meaning},
// Each row's braces list code, level, detail, area and meaning in EventInfo's field order. The
// one-letter levels and details and the area names defined above are resolved only here.
constexpr EventInfo kEvents[] = {BRIVO_UPDATE_EVENTS(BRIVO_UPDATE_EVENT_ROW)};
#undef BRIVO_UPDATE_EVENT_ROW

// The lookup is a binary search, and one code means one thing.
constexpr bool StrictlyAscending() {
  for (std::size_t i = 1; i < std::size(kEvents); ++i) {
    if (kEvents[i - 1].code >= kEvents[i].code) return false;
  }
  return true;
}
static_assert(StrictlyAscending(), "event codes must be listed once each, in ascending order");

}  // namespace

const EventInfo* FindEvent(std::int32_t code) {
  const auto* it = std::lower_bound(std::begin(kEvents), std::end(kEvents), code,
                                    [](const EventInfo& e, std::int32_t c) { return e.code < c; });
  // lower_bound stops at the first row not below the code. For 1153, which lies between 1152 and
  // 1154, it stops at 1154, so the equality test returns null.
  return (it != std::end(kEvents) && it->code == code) ? it : nullptr;
}

std::span<const EventInfo> AllEvents() { return kEvents; }

}  // namespace brivo::update
