#include "shared/settings/owned_string.h"

#include <cstdint>
#include <limits>

namespace SASM {

OwnedString& OwnedString::Append(std::string_view more) {
  text_.append(more);
  return *this;
}

OwnedString& OwnedString::LowerAscii() {
  for (char& c : text_) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return *this;
}

bool OwnedString::AsBool() const { return ReadBool(text_); }
std::int32_t OwnedString::AsInt() const { return ReadInt(text_); }

namespace {

// The C library's isspace in the "C" locale.
bool IsConversionSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t ReadInt(std::string_view value) {
  // Base-10 conversion like strtol: leading whitespace, an optional sign, then digits up to the
  // first non-digit. Accumulates in 64 bits and stops growing once past the 32-bit range, so any
  // number of digits clamps instead of overflowing.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::size_t i = 0;
  while (i < value.size() && IsConversionSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  std::int64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (value[i] - '0');
  }
  std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > kMax) return static_cast<std::int32_t>(kMax);
  if (signed_value < kMin) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(signed_value);
}

bool ReadBool(std::string_view value) {
  OwnedString lowered(value);
  lowered.LowerAscii();
  const std::string& s = lowered.str();
  if (s == "true" || s == "t" || s == "yes" || s == "y") return true;
  // A clamped reading is non-zero exactly when the leading number is.
  return ReadInt(s) != 0;
}

}  // namespace SASM
