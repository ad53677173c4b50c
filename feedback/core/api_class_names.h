#pragma once
// The platform API class names a player reports; a name's code is its 1-based position.
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace brivo::feedback {

inline constexpr int kApiCount = 137;

// The names in code order: ApiClassNames()[code - 1].
const std::array<std::string_view, kApiCount>& ApiClassNames();

// Name -> code, built once from the table.
class ApiNameMap {
 public:
  ApiNameMap();
  // 1..kApiCount, or nothing for a name outside the table (compared byte for byte).
  std::optional<int> CodeOf(std::string_view name) const;
  int size() const { return kApiCount; }

 private:
  std::unordered_map<std::string_view, int> codes_;
};

}  // namespace brivo::feedback
