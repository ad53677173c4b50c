#pragma once
// The catalogue of the update service's install-log event codes: who writes each code, at
// which level, what follows it on the line, and what it means. Used by the log reader tool.
#include <cstdint>
#include <span>
#include <string_view>

#include "update/core/install_log.h"

namespace brivo::update {

// What follows the code on the line.
enum class EventDetail { kNone, kSystemError, kText, kControlCode };

struct EventInfo {
  std::int32_t code;
  LogLevel level;
  EventDetail detail;
  std::string_view area;
  std::string_view meaning;
};

// Null for a code the service never writes.
const EventInfo* FindEvent(std::int32_t code);
std::span<const EventInfo> AllEvents();

}  // namespace brivo::update
