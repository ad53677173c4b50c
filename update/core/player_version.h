#pragma once
// An installed or available player version: four unsigned numbers and the text it was read
// from. Only the numbers take part in comparisons; 0.0.0.0 means "none".
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace brivo::update {

struct PlayerVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build_major = 0;
  std::uint32_t build_minor = 0;
  std::string text;  // UTF-8; at most 31 UTF-16 code units

  bool IsNone() const { return major == 0 && minor == 0 && build_major == 0 && build_minor == 0; }

  friend std::strong_ordering operator<=>(const PlayerVersion& a, const PlayerVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.build_major <=> b.build_major; c != 0) return c;
    return a.build_minor <=> b.build_minor;
  }
  friend bool operator==(const PlayerVersion& a, const PlayerVersion& b) {
    return (a <=> b) == 0;
  }
};

// The C library's unsigned base-10 conversion with a 32-bit unsigned long (wcstoul on
// Windows): leading blanks and a sign accepted, stops at the first non-digit, ULONG_MAX on
// overflow, a minus sign negates modulo 2^32.
std::uint32_t StrToUl32(std::string_view text);

// The registry's "Version" text: parts split at ".", missing parts 0, a fifth part gives none.
PlayerVersion ParseInstalledVersion(std::string_view text);

}  // namespace brivo::update
