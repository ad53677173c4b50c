// UTF-16LE bytes of a string, as the install log stores its lines.
#pragma once

#include <string>
#include <string_view>

namespace brivo::update::testing {

inline std::string Utf16Le(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

}  // namespace brivo::update::testing
