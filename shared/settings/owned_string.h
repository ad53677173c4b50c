#pragma once
// The settings library's string: one owned, NUL-terminated byte string.
#include <cstdint>
#include <string>
#include <string_view>

namespace SASM {

class OwnedString {
 public:
  OwnedString() = default;
  explicit OwnedString(std::string_view text) : text_(text) {}

  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  OwnedString& Append(std::string_view more);
  // Lowers the ASCII letters A-Z only; other bytes are left as they are.
  OwnedString& LowerAscii();

  // "true", "t", "yes", "y" (any case) or a non-zero leading base-10 number.
  bool AsBool() const;
  // Leading base-10 number, clamped to the signed 32-bit range; 0 when there is none.
  std::int32_t AsInt() const;

  friend bool operator==(const OwnedString& a, const OwnedString& b) = default;

 private:
  std::string text_;
};

// The same readings on a plain value.
bool ReadBool(std::string_view value);
std::int32_t ReadInt(std::string_view value);

}  // namespace SASM
