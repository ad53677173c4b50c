/*
 * Builds the same usage items in two encodings, a report stream through the usage stream writer
 * and MessagePack maps through msgpack-c, and walks the MessagePack form back. The items are built
 * once per process and drawn from a fixed linear congruential generator, so every run yields
 * identical streams. Each group of forty items opens with six header keys, then mixes log lines
 * with API class names. WalkMsgpackItems returns counts of the maps, key bytes and values it
 * unpacked.
 */
#include "feedback/testing/usage_report_streams.h"

#include <msgpack.h>

#include <cstring>
#include <string>

#include "feedback/core/api_class_names.h"
#include "feedback/tavo/tavo.h"

namespace brivo::feedback::testing {

const UsageReportStreams& RealShapedUsageStreams() {
  // A function-local static: the lambda runs once, and every later call returns the same streams.
  static const UsageReportStreams streams = [] {
    UsageReportStreams s;
    const char* agents[] = {
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Gecko/20100101 Firefox/118.0",
        "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 Chrome/109.0 Safari/537.36"};
    const char* versions[] = {"32.0.0.465", "32.0.0.453", "31.0.0.153"};
    const char* modes[] = {"direct", "window", "opaque", "gpu"};
    std::vector<std::string> apis, logs;
    const auto& names = brivo::feedback::ApiClassNames();
    // Takes every second class name up to index 118, so the name list must hold at least 119
    // entries.
    for (int i = 0; i < 60; ++i) apis.emplace_back(names[static_cast<size_t>(i * 2)]);
    // Six names that are not in the class list.
    for (int i = 0; i < 6; ++i) apis.push_back("brivo.unknown::Class" + std::to_string(i));
    for (int i = 0; i < 300; ++i) logs.push_back("Warning: runtime message number " + std::to_string(i));
    unsigned seed = 12345;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      // Keeps 15 bits, so each draw lies in 0 to 32767 before the modulo.
      return (seed >> 16) & 0x7FFF;
    };
    NativeTavo::UsageStreamWriter writer;
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    auto pack_text = [&](const char* text, size_t n) {
      msgpack_pack_str(&packer, n);
      msgpack_pack_str_body(&packer, text, n);
    };
    // Each item goes to both encodings in the same call, which keeps the two in step; a null text
    // means the number is the value.
    auto add = [&](const char* key, const std::string* text, int32_t number) {
      msgpack_pack_map(&packer, 2);
      pack_text("key", 3);
      pack_text(key, std::strlen(key));
      pack_text("value", 5);
      if (text) {
        writer.item(key, text->c_str());
        pack_text(text->data(), text->size());
      } else {
        writer.item(key, number);
        msgpack_pack_int32(&packer, number);
      }
    };
    std::string t;
    // Stops once the report stream reaches 5 MiB, that is 5u << 20 = 5242880 bytes.
    while (writer.size() < (5u << 20)) {
      // Position within a forty-item group: 0 to 5 are the header keys, 10, 15, 20, 25, 30 and 35
      // are log lines, and the other 28 are API names.
      const size_t k = s.items % 40;
      if (k == 0) add(".tlm.version", nullptr, 3);
      else if (k == 1) add(".analytics.useragent", &(t = agents[next() % 2]), 0);
      else if (k == 2) add(".analytics.player.version", &(t = versions[next() % 3]), 0);
      else if (k == 3) add(".analytics.wmode", &(t = modes[next() % 4]), 0);
      else if (k == 4) add(".analytics.mvx.version", nullptr, static_cast<int32_t>(next() % 40));
      else if (k == 5) add(".analytics.qs.version", nullptr, 3);
      else if (k % 5 == 0) add(".analytics.log", &logs[next() % logs.size()], 0);
      else add(".analytics.api", &apis[next() % apis.size()], 0);
      ++s.items;
    }
    s.tavo = writer.bytes();
    // Copied out before the buffer is destroyed, since destroying it frees its data.
    s.msgpack.assign(buffer.data, buffer.data + buffer.size);
    msgpack_sbuffer_destroy(&buffer);
    return s;
  }();
  return streams;
}

MsgpackWalk WalkMsgpackItems(const std::vector<char>& msgpack) {
  MsgpackWalk walk;
  msgpack_unpacked result;
  msgpack_unpacked_init(&result);
  size_t offset = 0;
  // msgpack_unpack_next advances offset; the loop ends at the end of the data or at the first
  // object it cannot unpack.
  while (msgpack_unpack_next(&result, msgpack.data(), msgpack.size(), &offset) ==
         MSGPACK_UNPACK_SUCCESS) {
    const msgpack_object& o = result.data;
    // Objects other than maps are skipped and not counted.
    if (o.type != MSGPACK_OBJECT_MAP) continue;
    for (uint32_t i = 0; i < o.via.map.size; ++i) {
      const msgpack_object_kv& kv = o.via.map.ptr[i];
      if (kv.key.type != MSGPACK_OBJECT_STR) continue;
      if (kv.key.via.str.size == 3 && std::memcmp(kv.key.via.str.ptr, "key", 3) == 0 &&
          kv.val.type == MSGPACK_OBJECT_STR)
        walk.key_bytes += kv.val.via.str.size;
      if (kv.key.via.str.size == 5 && std::memcmp(kv.key.via.str.ptr, "value", 5) == 0)
        walk.values += kv.val.type != MSGPACK_OBJECT_NIL ? 1 : 0;
    }
    ++walk.maps;
  }
  msgpack_unpacked_destroy(&result);
  return walk;
}

}  // namespace brivo::feedback::testing
