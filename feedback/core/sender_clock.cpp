/*
 * Formats a LocalDate as year-month-day text, steps a date back one calendar day, and gives
 * SystemSenderClock the machine's local date and a blocking sleep. The clock holds no state and
 * reads the time anew on each Today call.
 */
#include "feedback/core/sender_clock.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace brivo::feedback {

std::string IsoDate(const LocalDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

LocalDate DayBefore(const LocalDate& date) {
  const std::chrono::year_month_day ymd{std::chrono::year{date.year},
                                        std::chrono::month{static_cast<unsigned>(date.month)},
                                        std::chrono::day{static_cast<unsigned>(date.day)}};
  // Going through sys_days lets the library cross month, year and leap-year ends: 2024-03-01
  // becomes 2024-02-29.
  const std::chrono::year_month_day before{std::chrono::sys_days{ymd} - std::chrono::days{1}};
  return {static_cast<int>(before.year()), static_cast<int>(static_cast<unsigned>(before.month())),
          static_cast<int>(static_cast<unsigned>(before.day()))};
}

LocalDate SystemSenderClock::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 give 2024-03.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void SystemSenderClock::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace brivo::feedback
