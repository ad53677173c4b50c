#pragma once
// Reads an install log back: UTF-16LE lines of "<time> [<level>] <text>". Tolerates whatever a
// damaged or truncated file holds and reports each problem instead of failing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/core/clock.h"
#include "update/core/install_log.h"

namespace brivo::update {

struct LogRecord {
  std::size_t line = 0;  // 1-based
  UtcTime time;
  LogLevel level = LogLevel::kInfo;
  std::string text;                  // UTF-8
  std::optional<std::int32_t> code;  // the text's first word when it is a decimal number
  std::string rest;                  // what follows the code
};

struct LogProblem {
  std::size_t line = 0;  // 0: the file as a whole
  std::string message;
};

struct ParsedLog {
  std::vector<LogRecord> records;
  std::vector<LogProblem> problems;
};

ParsedLog ParseInstallLog(std::string_view bytes);

// "2021-03-05 07:08:09.004"
std::string FormatTime(const UtcTime& time);

// Level word to level; none for anything else.
std::optional<LogLevel> LevelFromWord(std::string_view word);

}  // namespace brivo::update
