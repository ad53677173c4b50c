#pragma once
// The data sender's one source of dates and waiting, so that a test can run two-hour cycles
// and retry delays in no time while the shipped constants stay as they are.
#include <chrono>
#include <string>

namespace brivo::feedback {

struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  bool operator==(const LocalDate&) const = default;
};

// "%Y-%m-%d".
std::string IsoDate(const LocalDate& date);
// The calendar day before `date` (month and year ends, leap years).
LocalDate DayBefore(const LocalDate& date);

class SenderClock {
 public:
  virtual ~SenderClock() = default;
  virtual LocalDate Today() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The machine's local date and a plain blocking sleep.
class SystemSenderClock : public SenderClock {
 public:
  LocalDate Today() override;
  void Sleep(std::chrono::milliseconds duration) override;
};

}  // namespace brivo::feedback
