#pragma once
// The reporting player's inputs, free of any platform: the text description of usage items it
// turns into a report stream, and the port file it reads to find the service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivo::player {

// One usage item: a key and a typed value.
struct UsageItem {
  std::string key;
  std::variant<std::int32_t, std::string> value;
};

struct ParseResult {
  std::vector<UsageItem> items;
  std::string error;  // "line N: ..." when the description is not valid
  bool ok() const { return error.empty(); }
};

// One item per line: KEY TYPE VALUE, TYPE "int" (signed 32-bit decimal) or "string" (the rest
// of the line, spaces included; "\n", "\t" and "\\" escapes). Blank lines and lines starting
// with "#" are skipped. Example:
//   .tlm.version int 3
//   .analytics.useragent string Mozilla/5.0 (Windows NT 6.1)
ParseResult ParseDescription(std::string_view text);

// Encodes the items as one report stream with the decoder library's writers.
std::vector<std::uint8_t> EncodeItems(const std::vector<UsageItem>& items);

// The port in a port file's text ("FeedbackServicePort=<1..65535>", nothing else but an
// optional line end); empty when the text is anything else.
std::optional<std::uint16_t> ParsePortFile(std::string_view text);

// Offsets at which a stream of `size` bytes is cut into sends of at most `chunk` bytes
// (chunk 0: one send). The last offset is `size`.
std::vector<std::size_t> SendCuts(std::size_t size, std::size_t chunk);

}  // namespace brivo::player
