/*
 * Parses the line-based usage-item description into typed items and encodes those items as one
 * report stream through the decoder library's writer. It also reads the port file and works out
 * send offsets for the player. ParseDescription splits the text into lines and takes the key and
 * the type with NextWord. It then reads the value from the rest of the line, either as a decimal
 * int32 or as a string passed through Unescape. Any failure discards every item parsed so far.
 */
#include "tools/player/report_description.h"

#include <charconv>

#include "feedback/tavo/tavo.h"

namespace brivo::player {

namespace {

// Returns the next run of characters up to a space or tab and leaves rest just after it, so rest
// keeps the separator that follows. When only blanks are left, rest becomes empty and the word is
// empty.
std::string_view NextWord(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = rest.find_first_of(" \t");
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

// Appends text to out with each backslash pair replaced. Any other escape, or a backslash as the
// last character, makes it fail.
bool Unescape(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

ParseResult ParseDescription(std::string_view text) {
  ParseResult result;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counts every line, blank and comment lines included, so error numbers match the text's own
    // line numbers.
    ++number;
    // A CR before the LF is dropped, so CRLF text parses the same as LF text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    const std::string_view key = NextWord(rest);
    if (key.empty() || key.front() == '#') continue;
    const std::string_view type = NextWord(rest);
    const auto fail = [&](const char* why) {
      result.items.clear();
      result.error = "line " + std::to_string(number) + ": " + why;
      return result;
    };
    // Only one blank after the type is dropped. In "k string  x" the value is " x", and in "k int
    // 3" the int fails because from_chars meets the space.
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (type == "int") {
      std::int32_t value = 0;
      const char* first = rest.data();
      const char* last = rest.data() + rest.size();
      while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
      const auto [ptr, ec] = std::from_chars(first, last, value);
      // Fails when there are no digits, when the value is outside int32 such as 2147483648, and
      // when characters are left over, as in "3x", where ptr stops short of last.
      if (first == last || ec != std::errc() || ptr != last) return fail("not a 32-bit integer");
      result.items.push_back({std::string(key), value});
    } else if (type == "string") {
      std::string value;
      if (!Unescape(rest, value)) return fail("bad escape in string");
      result.items.push_back({std::string(key), std::move(value)});
    } else {
      return fail("type must be int or string");
    }
  }
  return result;
}

std::vector<std::uint8_t> EncodeItems(const std::vector<UsageItem>& items) {
  NativeTavo::UsageStreamWriter writer;
  for (const UsageItem& item : items) {
    if (const auto* number = std::get_if<std::int32_t>(&item.value)) {
      writer.item(item.key.c_str(), *number);
    } else {
      writer.item(item.key.c_str(), std::get<std::string>(item.value).c_str());
    }
  }
  return writer.bytes();
}

std::optional<std::uint16_t> ParsePortFile(std::string_view text) {
  constexpr std::string_view kPrefix = "FeedbackServicePort=";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  // Accepts one LF, one CR, or CR then LF at the end: for "80\r\n" the LF is removed and then the
  // CR.
  if (text.ends_with("\n")) text.remove_suffix(1);
  if (text.ends_with("\r")) text.remove_suffix(1);
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty number, a value from_chars reports as out of range, anything past 65535, and port 0
  // all give no port.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::vector<std::size_t> SendCuts(std::size_t size, std::size_t chunk) {
  std::vector<std::size_t> cuts;
  // Chunk 0 becomes the whole size, giving one send. Size 10 with chunk 4 gives cuts at 4 and 8
  // and then the closing 10. Size 0 gives just 0.
  if (chunk == 0) chunk = size == 0 ? 1 : size;
  for (std::size_t at = chunk; at < size; at += chunk) cuts.push_back(at);
  cuts.push_back(size);
  return cuts;
}

}  // namespace brivo::player
