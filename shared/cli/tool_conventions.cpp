/*
 * Shared command-line conventions: recognising help and version options, printing the version
 * line, reporting usage and file errors to a stream, checking an input file before it is read, and
 * formatting Windows error codes. UsageError returns kExitUsage, and CheckInputFile returns a
 * state with a message.
 */
#include "shared/cli/tool_conventions.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "brivo_version.h"

namespace brivo::cli {

bool IsHelpOption(std::string_view arg) { return arg == "--help" || arg == "-h"; }

bool IsVersionOption(std::string_view arg) { return arg == "--version"; }

int PrintVersion(std::ostream& out, std::string_view tool) {
  out << tool << " " << BRIVO_VERSION_STRING << "\n";
  return 0;
}

int UsageError(std::ostream& err, std::string_view tool, std::string_view problem,
               std::string_view usage_line) {
  err << tool << ": " << problem << "\n" << usage_line;
  if (!usage_line.empty() && usage_line.back() != '\n') err << "\n";
  err << "Run '" << tool << " --help' for the options and exit codes.\n";
  return kExitUsage;
}

std::string UnknownOption(std::string_view arg) {
  return "unknown option '" + std::string(arg) + "'";
}

InputFileCheck CheckInputFile(const std::string& utf8_path, std::uint64_t max_bytes,
                              bool empty_is_error) {
  // The string's bytes are taken as UTF-8 through u8string, so non-ASCII paths keep their meaning.
  const std::filesystem::path path(std::u8string(utf8_path.begin(), utf8_path.end()));
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    // A status call can succeed with no error for a path that does not exist; setting the error
    // makes that case report kMissing, while any other error is kUnreadable.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    const bool missing = ec == std::errc::no_such_file_or_directory;
    return {missing ? InputFileState::kMissing : InputFileState::kUnreadable, ec.message()};
  }
  if (std::filesystem::is_directory(status)) {
    return {InputFileState::kDirectory, "is a folder, not a file"};
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {InputFileState::kUnreadable, ec.message()};
  if (size > max_bytes) {
    return {InputFileState::kTooLarge,
            "is larger than the " + std::to_string(max_bytes) + " bytes this tool reads"};
  }
  // Opening checks that the file can actually be read, not just that it exists. The empty check
  // comes after, so an empty file that cannot be opened reports kUnreadable.
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    return {InputFileState::kUnreadable, "cannot be opened for reading"};
  }
  if (size == 0 && empty_is_error) return {InputFileState::kEmpty, "is empty (0 bytes)"};
  return {};
}

void FileError(std::ostream& err, std::string_view tool, std::string_view path,
               std::string_view reason) {
  err << tool << ": " << path << ": " << reason << "\n";
}

std::string DescribeWindowsError(std::uint32_t code) {
  std::string number;
  // Codes with the top bit set print as eight hex digits; smaller ones print in decimal, so code 5
  // prints as "5".
  if (code >= 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    number = hex;
  } else {
    number = std::to_string(code);
  }
  const std::string text = WindowsErrorMessage(code);
  // If no message text is found, only the number is given.
  return text.empty() ? number : number + " (" + text + ")";
}

}  // namespace brivo::cli
