#pragma once
// Text is UTF-8 inside the programs; these are the one place it becomes UTF-16 for Windows.
#include <string>
#include <string_view>

namespace brivo::win {

// Invalid UTF-8 is converted with replacement characters rather than failing: a path or name
// that cannot round-trip then simply fails to match at the API, which is the caller's signal.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace brivo::win
