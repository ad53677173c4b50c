#pragma once
// UTF-8 <-> UTF-16 for the platform-free code: the install log is UTF-16LE on disk, and length
// limits of Windows paths count UTF-16 code units.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::update {

// Strict: none for malformed UTF-8 (overlong forms, surrogates, truncated sequences).
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// Lenient: an unpaired surrogate becomes U+FFFD, so any log text can be shown.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Code units the text takes in UTF-16; none when it is not valid UTF-8.
std::optional<std::size_t> Utf16Length(std::string_view utf8);

}  // namespace brivo::update
