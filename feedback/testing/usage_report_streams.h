#pragma once
// The usage items the extraction and decoder benchmarks share: about 5 MiB as a report stream
// shaped like real ones (usage items of one class, repeated keys and values as string
// references, a ".tlm.version" every forty items), and the same items as MessagePack maps
// {"key": k, "value": v} for msgpack-c, the peer both benchmarks measure against.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivo::feedback::testing {

struct UsageReportStreams {
  std::vector<uint8_t> tavo;
  std::vector<char> msgpack;
  size_t items = 0;
};

// Built once per process.
const UsageReportStreams& RealShapedUsageStreams();

// What one walk of the MessagePack items saw.
struct MsgpackWalk {
  size_t maps = 0;       // maps unpacked
  size_t key_bytes = 0;  // bytes of the "key" texts
  size_t values = 0;     // "value" entries looked at
};

// Unpacks every map with msgpack-c and looks at its "key" and "value" entries, as a reader of
// the items would.
MsgpackWalk WalkMsgpackItems(const std::vector<char>& msgpack);

}  // namespace brivo::feedback::testing
