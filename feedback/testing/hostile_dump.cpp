// Writes the dump that once made the service's pass run out of its 32-bit address space: one
// user agent of 1.2 MB, sent once and referenced by reports of 1,000 player versions, and eight
// messages of 160 KiB reported by 200 agents; about 2.5 MB, a report stream as a player's
// connection would leave it. Usage: feedback_hostile_dump OUT_FILE
#include <cstdio>
#include <string>

#include "feedback/tavo/tavo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: feedback_hostile_dump OUT_FILE\n");
    return 2;
  }
  NativeTavo::UsageStreamWriter writer;
  // Messages first: their agents are new entries while the pass still has room for them.
  std::string messages[8];
  for (int m = 0; m < 8; ++m) {
    messages[m] =
        "message " + std::to_string(m) + " " + std::string(160u << 10, static_cast<char>('a' + m));
  }
  for (int agent = 0; agent < 200; ++agent) {
    writer.item(".tlm.version", 3);
    writer.item(".analytics.useragent", ("agent " + std::to_string(agent)).c_str());
    writer.item(".analytics.player.version", "11.2.3.4");
    for (const std::string& message : messages) writer.item(".analytics.log", message.c_str());
  }
  std::string agent = "Mozilla/5.0 (Windows NT 6.1) ";
  while (agent.size() < 1'200'000) agent += "LongAgent/" + std::to_string(agent.size()) + " ";
  for (int version = 0; version < 1000; ++version) {
    writer.item(".tlm.version", 3);
    writer.item(".analytics.useragent", agent.c_str());
    writer.item(".analytics.player.version", ("11.2." + std::to_string(version) + ".0").c_str());
    writer.item(".analytics.wmode", "direct");
    writer.item(".analytics.api", "brivo.display::Bitmap");
    writer.item(".analytics.log", "started");
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(writer.data(), 1, writer.size(), out) == writer.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("wrote %zu bytes to %s\n", writer.size(), argv[1]);
  return 0;
}
