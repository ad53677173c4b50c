#pragma once
// What every support tool does the same way: --help and --version, usage errors that name the
// bad argument (exit 2), input files checked with the reason a user can act on, and Windows
// error codes printed with their text.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::cli {

inline constexpr int kExitUsage = 2;

// The program's arguments after its name, in UTF-8. On Windows from the UTF-16 command line
// (the narrow argv is in the ANSI code page and loses what it cannot hold).
std::vector<std::string> ToolArguments(int argc, char** argv);

bool IsHelpOption(std::string_view arg);     // "--help" or "-h"
bool IsVersionOption(std::string_view arg);  // "--version"

// "<tool> <version>" from the build's one version setting; returns 0.
int PrintVersion(std::ostream& out, std::string_view tool);

// "<tool>: <problem>", the usage line and where the help is, all on `err`; returns 2.
int UsageError(std::ostream& err, std::string_view tool, std::string_view problem,
               std::string_view usage_line);
// "unknown option '<arg>'".
std::string UnknownOption(std::string_view arg);

// Why an input file cannot be used, told apart the way the user has to act on it.
enum class InputFileState { kUsable, kMissing, kDirectory, kEmpty, kTooLarge, kUnreadable };
struct InputFileCheck {
  InputFileState state = InputFileState::kUsable;
  std::string reason;  // the OS's message, or what is wrong with the file; empty when usable
};
// Looks at a UTF-8 path without opening it for more than a probe read. An empty file is
// reported as kEmpty only when `empty_is_error`.
InputFileCheck CheckInputFile(const std::string& utf8_path, std::uint64_t max_bytes,
                              bool empty_is_error = true);

// "<tool>: <path>: <reason>" on `err`.
void FileError(std::ostream& err, std::string_view tool, std::string_view path,
               std::string_view reason);

// The text of a Windows error code: the system's message on Windows, a table of the codes the
// services log elsewhere; empty when unknown.
std::string WindowsErrorMessage(std::uint32_t code);
// "<code> (<text>)", or the bare code when no text is known. Codes at or above 0x80000000 are
// HRESULTs and are printed in hex.
std::string DescribeWindowsError(std::uint32_t code);

}  // namespace brivo::cli
