#include "feedback/core/threshold.h"

#include <limits>

namespace brivo::feedback {

namespace {

constexpr std::string_view kThresholdKey = "ThresholdValue";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal integer as the C library reads one: leading white space, one optional sign,
// digits up to the first other character; false when there are no digits.
bool ReadInteger(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || !IsDigit(text[i])) return false;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t limit = negative ? kMax + 1 : kMax;
  std::int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) magnitude = limit;  // keeps reading the digits, clamped
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

SharedThreshold& ProcessThreshold() {
  static SharedThreshold threshold;
  return threshold;
}

std::int32_t ParseThreshold(std::string_view body) {
  if (body.substr(0, kThresholdKey.size()) != kThresholdKey) return kNoThreshold;
  // Without an "=" the number is read from the start, where the key stands: no number.
  const std::size_t equals = body.find('=');
  const std::string_view number = equals == std::string_view::npos ? body : body.substr(equals + 1);
  std::int32_t value = kNoThreshold;
  return ReadInteger(number, value) ? value : kNoThreshold;
}

std::int32_t FetchThreshold(const ThresholdDownload& download, Sleeper& sleeper,
                            SharedThreshold& threshold) {
  std::int32_t value = kNoThreshold;
  try {
    int failures = 0;
    for (;;) {
      const ThresholdResponse response = download();
      if (response.status > 100 && response.status < 300) {
        // Only a 200 carries a body; any other accepted status parses as "no threshold".
        value = ParseThreshold(response.body);
        break;
      }
      if (++failures >= kThresholdFailuresBeforePause) {
        failures = 0;
        sleeper.SleepMs(kThresholdPauseMs);
      } else {
        sleeper.SleepMs(kThresholdRetryWaitMs);
      }
    }
  } catch (...) {
    value = kNoThreshold;
  }
  threshold.Store(value);
  return value;
}

}  // namespace brivo::feedback
