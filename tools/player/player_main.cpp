// brivo_player: plays the part of a Brivo Player instance towards the feedback service: reads
// the service's port from the port file, connects to 127.0.0.1 and sends one report stream per
// connection (see kHelp for the options and exit codes).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shared/cli/tool_conventions.h"
#include "tools/player/player_net.h"
#include "tools/player/report_description.h"

namespace {

namespace cli = brivo::cli;
using namespace brivo::player;

// Prefix for every message this tool writes to stderr.
constexpr char kTool[] = "brivo_player";
constexpr char kUsageLine[] =
    "usage: brivo_player [--port N | --port-file PATH | --local]\n"
    "                    (--items FILE | --raw FILE | --random BYTES)\n"
    "                    [--out FILE] [--chunk BYTES] [--delay-ms MS] [--connections N]\n";
constexpr char kHelp[] =
    "usage: brivo_player [--port N | --port-file PATH | --local]\n"
    "                    (--items FILE | --raw FILE | --random BYTES)\n"
    "                    [--out FILE] [--chunk BYTES] [--delay-ms MS] [--connections N]\n"
    "  Plays a Brivo Player towards the feedback service: reads the port the service published\n"
    "  in the user's port file, connects to 127.0.0.1 and sends one report stream per\n"
    "  connection.\n"
    "  Where the port comes from (at most one; without any, the port file in the user's\n"
    "  roaming application data folder, on Windows only):\n"
    "  --port N           this port (1-65535)\n"
    "  --port-file PATH   this port file (FeedbackServicePort=N)\n"
    "  --local            the port file in the local application data folder (where the\n"
    "                     service writes it with EnableLocalAppData=1)\n"
    "  What is sent (exactly one of):\n"
    "  --items FILE       usage items described in FILE, one per line: KEY int|string VALUE\n"
    "                     (blank lines and lines starting with # are skipped)\n"
    "  --raw FILE         the file's bytes as they are (an empty file: a connection that sends\n"
    "                     nothing)\n"
    "  --random BYTES     that many pseudo-random bytes, different on each connection\n"
    "  How:\n"
    "  --out FILE         write the first connection's stream to FILE instead of sending it\n"
    "  --chunk BYTES      send in pieces of at most BYTES (default: all at once)\n"
    "  --delay-ms MS      pause MS milliseconds between pieces (0-60000)\n"
    "  --connections N    open N connections (1-1000) first, send on them in turn, then close\n"
    "                     them all\n"
    "  --version          print the version and exit\n"
    "  -h, --help         this text\n"
    "Input files are read up to 256 MiB.\n"
    "Exit status: 0 sent (or written with --out); 1 nothing could be sent: no port file, no port\n"
    "in it, no connection, a send failed, or --out could not be written; 2 usage error, an input\n"
    "file that cannot be used (missing, a folder, empty, too large, unreadable) or a description\n"
    "with an error (the message names the line).\n";
// Caps for input files and for the port file; ReadBounded enforces them again while reading.
constexpr std::uint64_t kMaxInputBytes = 256ull * 1024 * 1024;
constexpr std::uint64_t kMaxPortFileBytes = 4096;

// Raw option values collected by ParseArguments, where an empty string means the option was not
// given. The numeric fields are set only after every argument has been validated.
struct Options {
  std::string port_text, port_file, items, raw, random_text, out;
  bool local = false;
  std::size_t chunk = 0;
  long delay_ms = 0;
  long connections = 1;
};

int Usage(const std::string& problem) {
  return cli::UsageError(std::cerr, kTool, problem, kUsageLine);
}

// Building the path from u8string makes the bytes count as UTF-8, so on Windows non-ASCII names
// are not read in the narrow code page.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A decimal number from `low` to `high`, nothing else.
bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long& value) {
  // Only digits pass, so signs, spaces and "0x" are refused, and the cap of 12 digits keeps stoull
  // from overflowing. Leading zeros are accepted: "007" with range 1 to 65535 gives 7.
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // value is written even when it is out of range, so callers must go by the return value alone.
  value = std::stoull(text);
  return value >= low && value <= high;
}

// Reads a file the check found usable, never more than `max_bytes` (it may have grown since);
// empty when read, otherwise why not.
std::string ReadBounded(const std::string& path, std::uint64_t max_bytes, std::string& bytes) {
  // Reads in 64 KiB pieces, and the gcount test keeps the last, partial piece on which read fails.
  // The size is checked after each append, so up to one piece past max_bytes is held before the
  // refusal. bytes is appended to, so callers pass an empty string.
  std::ifstream in(PathOf(path), std::ios::binary);
  char piece[65536];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    bytes.append(piece, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_bytes) {
      return "is larger than the " + std::to_string(max_bytes) + " bytes this tool reads";
    }
  }
  return in.bad() ? "read error" : "";
}

// The input file's bytes, or false after the reason on stderr.
bool ReadInput(const std::string& path, bool empty_is_error, const char* empty_reason,
               std::string& bytes) {
  // empty_is_error lets --raw accept an empty file (a connection that sends nothing), while
  // --items refuses one with its own reason.
  const cli::InputFileCheck check = cli::CheckInputFile(path, kMaxInputBytes, empty_is_error);
  if (check.state != cli::InputFileState::kUsable) {
    cli::FileError(std::cerr, kTool, path,
                   check.state == cli::InputFileState::kEmpty ? empty_reason : check.reason);
    return false;
  }
  if (const std::string error = ReadBounded(path, kMaxInputBytes, bytes); !error.empty()) {
    cli::FileError(std::cerr, kTool, path, error);
    return false;
  }
  return true;
}

// Empty when the whole stream was written, otherwise the system's reason.
std::string WriteOut(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path target = PathOf(path);
  std::error_code ec;
  // Checked first so that a folder gets a clear message instead of whatever errno fopen leaves.
  if (std::filesystem::is_directory(target, ec)) return "is a folder, not a file";
  // Cleared so that the message reflects this call's failure and not an older errno.
  errno = 0;
#ifdef _WIN32
  // The wide call opens UTF-8 names correctly on Windows; elsewhere the path is already the byte
  // string.
  std::FILE* file = ::_wfopen(target.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(target.c_str(), "wb");
#endif
  if (!file) return std::generic_category().message(errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved before fclose, which may overwrite errno. If the write succeeded but the close failed,
  // the close's errno is reported instead.
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return std::generic_category().message(written ? errno : write_error);
  return {};
}

// Fills size bytes from a xorshift generator, taking the low byte of the state at each step. A
// given seed always gives the same bytes, and main passes the connection index, so streams differ
// between connections but repeat between runs.
std::vector<std::uint8_t> RandomStream(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> out(size);
  // For seed 0 the added constant gives a nonzero start, which matters because a zero state stays
  // zero under the shifts.
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (std::uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Parses the arguments; -1 to go on, otherwise the exit code.
int ParseArguments(const std::vector<std::string>& args, Options& o) {
  // The options that take a text value, and which group of alternatives each belongs to.
  enum Group { kPortSource, kInput, kOther };
  // Each entry holds the option's name, the string it fills, the group counted below, and the
  // phrase used in the message when the value is missing.
  struct TextOption {
    const char* name;
    std::string* value;
    Group group;
    const char* needs;
  };
  const TextOption text_options[] = {
      {"--port", &o.port_text, kPortSource, "a port from 1 to 65535"},
      {"--port-file", &o.port_file, kPortSource, "a file"},
      {"--items", &o.items, kInput, "a file"},
      {"--raw", &o.raw, kInput, "a file"},
      {"--random", &o.random_text, kInput, "a number of bytes"},
      {"--out", &o.out, kOther, "a file"},
  };
  struct NumberOption {
    const char* name;
    unsigned long long low, high;
    unsigned long long* value;
  };
  // Parsed into locals first, so Options gets the numbers only once every argument has passed. The
  // defaults match Options: chunk 0 means all at once, and there is one connection.
  unsigned long long chunk = 0, delay_ms = 0, connections = 1;
  const NumberOption number_options[] = {
      {"--chunk", 0, 1ull << 30, &chunk},
      {"--delay-ms", 0, 60000, &delay_ms},
      {"--connections", 1, 1000, &connections},
  };
  // Counts per Group, where a repeated option counts twice: "--items a --items b" fails the
  // exactly-one check. A repeated --out or number option simply keeps its last value.
  int given[3] = {0, 0, 0};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Arguments are handled in order, so an error before --help is reported instead of the help
    // text: "--bogus --help" ends with a usage error.
    if (cli::IsHelpOption(arg)) {
      std::cout << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(arg)) return cli::PrintVersion(std::cout, kTool);
    if (arg == "--local") {
      o.local = true;
      ++given[kPortSource];
      continue;
    }
    const auto text = std::find_if(std::begin(text_options), std::end(text_options),
                                   [&](const TextOption& t) { return arg == t.name; });
    const auto number = std::find_if(std::begin(number_options), std::end(number_options),
                                     [&](const NumberOption& n) { return arg == n.name; });
    if (text == std::end(text_options) && number == std::end(number_options)) {
      if (arg.size() > 1 && arg[0] == '-') return Usage(cli::UnknownOption(arg));
      return Usage("unexpected argument '" + arg + "'");
    }
    // Any next argument that is not empty counts as the value, even one starting with "-": "--out
    // --chunk" sets the output file to "--chunk".
    const bool has_value = i + 1 < args.size() && !args[i + 1].empty();
    if (text != std::end(text_options)) {
      if (!has_value) return Usage(arg + " needs " + text->needs);
      *text->value = args[++i];
      ++given[text->group];
      continue;
    }
    // A missing number value becomes "", which ParseNumber refuses, so the message then leaves out
    // the "not '...'" part.
    const std::string value = has_value ? args[++i] : "";
    if (!ParseNumber(value, number->low, number->high, *number->value)) {
      return Usage(arg + " needs a number from " + std::to_string(number->low) + " to " +
                   std::to_string(number->high) + (has_value ? ", not '" + value + "'" : ""));
    }
  }
  if (given[kInput] != 1) return Usage("give exactly one of --items, --raw, --random");
  if (given[kPortSource] > 1) return Usage("give at most one of --port, --port-file, --local");
  unsigned long long port = 0;
  // The port text is validated here so that FindPort can convert it without checking again.
  if (!o.port_text.empty() && !ParseNumber(o.port_text, 1, 65535, port)) {
    return Usage("--port needs a port from 1 to 65535, not '" + o.port_text + "'");
  }
  o.chunk = static_cast<std::size_t>(chunk);
  o.delay_ms = static_cast<long>(delay_ms);
  o.connections = static_cast<long>(connections);
  return -1;
}

// The port to connect to; 0 after a message on stderr.
std::uint16_t FindPort(const Options& o, int& exit_code) {
  // Already limited to 1 to 65535 by ParseArguments, so the conversion fits uint16_t.
  if (!o.port_text.empty()) return static_cast<std::uint16_t>(std::stoul(o.port_text));
  const std::string path = o.port_file.empty() ? DefaultPortFile(o.local) : o.port_file;
  // Reached when DefaultPortFile offers no place, as in the POSIX build, which returns empty. This
  // counts as a usage error.
  if (path.empty()) {
    exit_code = Usage("no default port file here: give --port or --port-file");
    return 0;
  }
  // From here on, every failure means "nothing could be sent" (exit 1) rather than a usage error;
  // the caller treats the returned 0 as failure.
  exit_code = 1;
  const cli::InputFileCheck check = cli::CheckInputFile(path, kMaxPortFileBytes);
  if (check.state == cli::InputFileState::kMissing) {
    cli::FileError(std::cerr, kTool, path,
                   check.reason + " (the feedback service writes it while it collects)");
    return 0;
  }
  if (check.state != cli::InputFileState::kUsable) {
    cli::FileError(std::cerr, kTool, path, check.reason);
    return 0;
  }
  std::string text;
  if (const std::string error = ReadBounded(path, kMaxPortFileBytes, text); !error.empty()) {
    cli::FileError(std::cerr, kTool, path, error);
    return 0;
  }
  const auto port = ParsePortFile(text);
  if (!port) {
    cli::FileError(std::cerr, kTool, path, "holds no port (FeedbackServicePort=N)");
    return 0;
  }
  return *port;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // ParseArguments returns -1 to go on; help, version and usage errors end the run here with their
  // own code.
  if (const int exit_code = ParseArguments(cli::ToolArguments(argc, argv), o); exit_code >= 0) {
    return exit_code;
  }

  std::vector<std::vector<std::uint8_t>> streams;
  if (!o.items.empty()) {
    std::string text;
    if (!ReadInput(o.items, true, "is empty: it describes no usage items", text)) {
      return cli::kExitUsage;
    }
    const ParseResult parsed = ParseDescription(text);
    if (!parsed.ok()) {
      cli::FileError(std::cerr, kTool, o.items, parsed.error);
      return cli::kExitUsage;
    }
    // Each connection gets its own copy of the same encoded items. streams always ends up with one
    // entry per connection, which the send loop indexes alongside connections.
    streams.assign(static_cast<std::size_t>(o.connections), EncodeItems(parsed.items));
  } else if (!o.raw.empty()) {
    std::string bytes;
    if (!ReadInput(o.raw, false, "", bytes)) return cli::kExitUsage;
    streams.assign(static_cast<std::size_t>(o.connections),
                   std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  } else {
    unsigned long long size = 0;
    // --random's size is checked here rather than in ParseArguments, and 0 is allowed, which gives
    // empty streams.
    if (!ParseNumber(o.random_text, 0, kMaxInputBytes, size)) {
      return Usage("--random needs a number of bytes up to " + std::to_string(kMaxInputBytes) +
                   ", not '" + o.random_text + "'");
    }
    for (long c = 0; c < o.connections; ++c) {
      // The seed is the connection index, so --connections 3 uses seeds 0, 1 and 2.
      streams.push_back(RandomStream(static_cast<std::size_t>(size), static_cast<unsigned>(c)));
    }
  }

  // With --out only the first stream is written, and no port is looked up and no connection
  // opened, so this works without a running service.
  if (!o.out.empty()) {
    const std::string error = WriteOut(o.out, streams[0]);
    if (!error.empty()) {
      cli::FileError(std::cerr, kTool, o.out, "cannot be written: " + error);
      return 1;
    }
    std::cout << "wrote " << streams[0].size() << " bytes to " << o.out << "\n";
    return 0;
  }

  int exit_code = 0;
  const std::uint16_t port = FindPort(o, exit_code);
  if (port == 0) return exit_code;

  // All connections are opened before any byte is sent. If one fails, the earlier ones close as
  // the vector is destroyed on return.
  std::vector<std::unique_ptr<Connection>> connections;
  for (long c = 0; c < o.connections; ++c) {
    std::string error;
    auto connection = ConnectLoopback(port, error);
    if (!connection) {
      std::cerr << kTool << ": cannot connect to 127.0.0.1:" << port << ": " << error << "\n";
      return 1;
    }
    connections.push_back(std::move(connection));
  }
  // In turn, one piece per connection, so every connection is open and sending at once.
  std::vector<std::vector<std::size_t>> cuts;
  std::size_t rounds = 0;
  for (const auto& stream : streams) {
    // SendCuts' entries serve as end offsets: piece r runs from entry r-1 (or 0) to entry r.
    // rounds is the largest count, and a connection with fewer cuts skips the later rounds.
    cuts.push_back(SendCuts(stream.size(), o.chunk));
    rounds = std::max(rounds, cuts.back().size());
  }
  for (std::size_t round = 0; round < rounds; ++round) {
    // The pause falls only between rounds: three pieces with --delay-ms 100 wait 200 ms in all.
    if (round > 0 && o.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    }
    for (std::size_t c = 0; c < connections.size(); ++c) {
      if (round >= cuts[c].size()) continue;
      // If the cuts are {4, 8, 10}, round 0 sends bytes 0 to 4, round 1 bytes 4 to 8 and round 2
      // bytes 8 to 10.
      const std::size_t from = round == 0 ? 0 : cuts[c][round - 1];
      const std::size_t to = cuts[c][round];
      std::string error;
      if (!connections[c]->Send(streams[c].data() + from, to - from, error)) {
        std::cerr << kTool << ": sending on connection " << c + 1 << " to 127.0.0.1:" << port
                  << " failed: " << error << "\n";
        return 1;
      }
    }
  }
  // Destroying the connections closes every socket here, after the last round, before the summary
  // is printed.
  connections.clear();
  // streams[0] stands for every stream, since the item and raw copies are identical and the random
  // streams share one size.
  std::cout << "sent " << streams.size() << " connection(s) to port " << port << ", "
            << streams[0].size() << " bytes on each\n";
  return 0;
}
