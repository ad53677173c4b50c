// tavodump FILE: prints every top-level value of a report stream as an indented tree, then a
// summary. Exit 0 when the whole file decodes; otherwise one line naming the error state and
// the byte offset where decoding stopped, and exit 1 (2 for usage or file errors).
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/tavodump/dump_tree.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavodump FILE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::fprintf(stderr, "tavodump: cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    std::fprintf(stderr, "tavodump: cannot read %s\n", argv[1]);
    return 2;
  }
  tavodump::DumpResult result = tavodump::DumpStream(bytes.data(), bytes.size(), [](std::string_view piece) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
  });
  if (result.exitCode != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", result.failure.c_str());
  }
  return result.exitCode;
}
