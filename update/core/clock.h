#pragma once
// The one source of time for the update service, so tests can stand at any instant.
#include <cstdint>

namespace brivo::update {

// A UTC calendar instant as the install log prints it.
struct UtcTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// 100-nanosecond intervals since 1 January 1601 UTC.
using FileTime = std::uint64_t;

// One day in FileTime units.
inline constexpr FileTime kFileTimeDay = 864'000'000'000ULL;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime UtcNow() const = 0;
  virtual FileTime FileTimeNow() const = 0;
};

}  // namespace brivo::update
