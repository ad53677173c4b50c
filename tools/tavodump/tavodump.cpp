// tavodump FILE: prints every top-level value of a report stream as an indented tree, then a
// summary. Exit 0 when the whole file decodes; otherwise one line naming the error state and
// the byte offset where decoding stopped, and exit 1 (2 for usage or file errors).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "shared/cli/tool_conventions.h"
#include "tools/tavodump/dump_tree.h"

namespace {

constexpr char kTool[] = "tavodump";
constexpr char kUsageLine[] = "usage: tavodump FILE\n";
constexpr char kHelp[] =
    "usage: tavodump FILE\n"
    "  Prints every top-level value of a report stream (a feedback dump file) as an indented\n"
    "  tree and a summary; where the stream is broken, the error state and the byte offset\n"
    "  where decoding stopped.\n"
    "  --version  print the version and exit\n"
    "  -h, --help this text\n"
    "Exit status: 0 the whole file decodes; 1 it is broken or empty; 2 usage error or a file\n"
    "that cannot be read (missing, a folder, unreadable, larger than 256 MiB).\n";
// The whole file is read into memory before decoding, so this limit bounds that read.
constexpr std::uint64_t kMaxBytes = 256ull * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
  namespace cli = brivo::cli;
  const std::vector<std::string> args = cli::ToolArguments(argc, argv);
  std::string file;
  for (const std::string& a : args) {
    if (cli::IsHelpOption(a)) {
      std::cout << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(a)) return cli::PrintVersion(std::cout, kTool);
    // A lone "-" is not treated as an option; it is taken as the file name.
    if (a.size() > 1 && a[0] == '-') {
      return cli::UsageError(std::cerr, kTool, cli::UnknownOption(a), kUsageLine);
    }
    // Arguments are handled in order, so with "a b --help" the second file name is reported before
    // help is reached.
    if (!file.empty()) {
      return cli::UsageError(std::cerr, kTool, "only one file can be read, not also '" + a + "'",
                             kUsageLine);
    }
    file = a;
  }
  if (file.empty()) return cli::UsageError(std::cerr, kTool, "no file given", kUsageLine);

  const cli::InputFileCheck check = cli::CheckInputFile(file, kMaxBytes);
  // An empty file counts as a broken report (exit 1), not as a file error (exit 2).
  if (check.state == cli::InputFileState::kEmpty) {
    cli::FileError(std::cerr, kTool, file, "is empty: no report in it");
    return 1;
  }
  if (check.state != cli::InputFileState::kUsable) {
    cli::FileError(std::cerr, kTool, file, check.reason);
    return 2;
  }
  // The path is built from the argument's UTF-8 bytes, so names outside ASCII open as UTF-8.
  std::ifstream in(std::filesystem::path(std::u8string(file.begin(), file.end())),
                   std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    cli::FileError(std::cerr, kTool, file, "read error");
    return 2;
  }
  tavodump::DumpResult result =
      tavodump::DumpStream(bytes.data(), bytes.size(), [](std::string_view piece) {
        std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      });
  std::cout.flush();
  // The tree goes to stdout and the failure line to stderr, after stdout has been flushed.
  if (result.exitCode != 0) std::cerr << kTool << ": " << file << ": " << result.failure << "\n";
  return result.exitCode;
}
