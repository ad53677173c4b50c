// brivo_player: plays the part of a Brivo Player instance towards the feedback service.
//
//   brivo_player [--port N | --port-file PATH | --local] (--items FILE | --raw FILE | --random N)
//                [--out FILE] [--chunk BYTES] [--delay-ms MS] [--connections N]
//
// It reads the port from the port file (default: the user's roaming player folder; --local: the
// local one) unless --port is given, connects to 127.0.0.1 and sends one report stream per
// connection: usage items from a text description (--items, see report_description.h), the bytes
// of a file (--raw), or N pseudo-random bytes, different for each connection (--random).
// --out writes the stream of the first connection to FILE instead of sending. --chunk splits the
// stream into sends of at most BYTES, with --delay-ms between them; --connections opens N
// connections first, then sends on them in turn and closes them all.
// Exit codes: 0 sent, 1 no port or no connection or a send failed, 2 bad arguments or input.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/player/player_net.h"
#include "tools/player/report_description.h"

namespace {

using namespace brivo::player;

struct Options {
  long port = -1;
  std::string port_file;
  bool local = false;
  std::string items, raw, out;
  long random = -1;
  std::size_t chunk = 0;
  long delay_ms = 0;
  long connections = 1;
};

int Usage(const char* why) {
  std::fprintf(stderr, "brivo_player: %s\n", why);
  return 2;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  out = all.str();
  return true;
}

std::vector<std::uint8_t> RandomStream(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (std::uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--local") {
      o.local = true;
    } else if (!has_value) {
      return Usage(("missing value after " + arg).c_str());
    } else if (arg == "--port") {
      o.port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--port-file") {
      o.port_file = argv[++i];
    } else if (arg == "--items") {
      o.items = argv[++i];
    } else if (arg == "--raw") {
      o.raw = argv[++i];
    } else if (arg == "--random") {
      o.random = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--out") {
      o.out = argv[++i];
    } else if (arg == "--chunk") {
      o.chunk = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--delay-ms") {
      o.delay_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--connections") {
      o.connections = std::strtol(argv[++i], nullptr, 10);
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if ((!o.items.empty()) + (!o.raw.empty()) + (o.random >= 0) != 1) {
    return Usage("give exactly one of --items, --raw, --random");
  }
  if (o.connections < 1 || o.connections > 1000) return Usage("--connections must be 1..1000");
  if (o.delay_ms < 0 || o.delay_ms > 60000) return Usage("--delay-ms must be 0..60000");

  std::vector<std::vector<std::uint8_t>> streams;
  if (!o.items.empty()) {
    std::string text;
    if (!ReadFile(o.items, text)) return Usage(("cannot read " + o.items).c_str());
    const ParseResult parsed = ParseDescription(text);
    if (!parsed.ok()) return Usage((o.items + ": " + parsed.error).c_str());
    streams.assign(static_cast<std::size_t>(o.connections), EncodeItems(parsed.items));
  } else if (!o.raw.empty()) {
    std::string bytes;
    if (!ReadFile(o.raw, bytes)) return Usage(("cannot read " + o.raw).c_str());
    streams.assign(static_cast<std::size_t>(o.connections),
                   std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  } else {
    for (long c = 0; c < o.connections; ++c) {
      streams.push_back(RandomStream(static_cast<std::size_t>(o.random), static_cast<unsigned>(c)));
    }
  }

  if (!o.out.empty()) {
    std::ofstream file(o.out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(streams[0].data()),
               static_cast<std::streamsize>(streams[0].size()));
    return file ? 0 : 1;
  }

  if (o.port < 0) {
    const std::string path = o.port_file.empty() ? DefaultPortFile(o.local) : o.port_file;
    std::string text;
    if (path.empty() || !ReadFile(path, text)) {
      std::fprintf(stderr, "brivo_player: no port file at %s\n", path.c_str());
      return 1;
    }
    const auto port = ParsePortFile(text);
    if (!port) {
      std::fprintf(stderr, "brivo_player: %s holds no port\n", path.c_str());
      return 1;
    }
    o.port = *port;
  }
  if (o.port < 1 || o.port > 65535) return Usage("--port must be 1..65535");

  std::vector<std::unique_ptr<Connection>> connections;
  for (long c = 0; c < o.connections; ++c) {
    auto connection = ConnectLoopback(static_cast<std::uint16_t>(o.port));
    if (!connection) {
      std::fprintf(stderr, "brivo_player: cannot connect to 127.0.0.1:%ld\n", o.port);
      return 1;
    }
    connections.push_back(std::move(connection));
  }
  // In turn, one piece per connection, so every connection is open and sending at once.
  std::vector<std::vector<std::size_t>> cuts;
  std::size_t rounds = 0;
  for (const auto& stream : streams) {
    cuts.push_back(SendCuts(stream.size(), o.chunk));
    rounds = std::max(rounds, cuts.back().size());
  }
  for (std::size_t round = 0; round < rounds; ++round) {
    if (round > 0 && o.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    }
    for (std::size_t c = 0; c < connections.size(); ++c) {
      if (round >= cuts[c].size()) continue;
      const std::size_t from = round == 0 ? 0 : cuts[c][round - 1];
      const std::size_t to = cuts[c][round];
      if (!connections[c]->Send(streams[c].data() + from, to - from)) {
        std::fprintf(stderr, "brivo_player: send failed on connection %zu\n", c);
        return 1;
      }
    }
  }
  connections.clear();
  std::printf("sent %zu connection(s) to port %ld\n", streams.size(), o.port);
  return 0;
}
