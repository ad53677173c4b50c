/*
 * Turns the registry's dotted version text into a PlayerVersion: ParseInstalledVersion splits the
 * text at each dot and runs every part through StrToUl32, which copies the C library's unsigned
 * base-10 conversion.
 */
#include "update/core/player_version.h"

#include <vector>

namespace brivo::update {

std::uint32_t StrToUl32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Clamping at 2^32-1 keeps the next multiply inside 64 bits; "4294967296" sets overflow and
    // returns 0xFFFFFFFF.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  auto result = static_cast<std::uint32_t>(value);
  // "-1" gives 0xFFFFFFFF.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

PlayerVersion ParseInstalledVersion(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  PlayerVersion v;
  // Empty parts, as in "1..2", become 0; five or more parts return the all-zero version.
  if (parts.size() > 4) return v;
  std::uint32_t* fields[] = {&v.major, &v.minor, &v.build_major, &v.build_minor};
  for (std::size_t i = 0; i < parts.size(); ++i) *fields[i] = StrToUl32(parts[i]);
  return v;
}

}  // namespace brivo::update
