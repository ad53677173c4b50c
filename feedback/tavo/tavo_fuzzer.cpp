// Feeds whole streams to the decoder the way the report extraction reads them (in place, so a
// read past the end lands outside the fuzzer's own buffer), looks at each top-level value as
// the extraction does, and re-encodes what decoded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "feedback/tavo/tavo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NativeTavo;
  StreamDecoder decoder(data, size, StreamDecoder::Input::kBorrow);
  StreamEncoder encoder;
  TavoValue value;
  size_t checksum = 0;
  while (decoder.next(value)) {
    if (auto* object = value.as<NativeObject>()) {
      NativeClassInfo* info = object->classInfo();
      if (info && info->sealedMemberCount() == 2) {
        const TavoValue* key = object->sealedMemberValue(info->sealedMemberName(0));
        const TavoValue* item = object->sealedMemberValue(info->sealedMemberName(1));
        if (key && key->text()) checksum += std::strlen(key->text());
        if (item) checksum += static_cast<size_t>(item->kind());
      }
    } else if (auto* array = value.as<TavoArray>()) {
      checksum += array->denseValues().size() + array->associativeValues().size();
    }
    encoder.output().writeValue(value);
  }
  value.clear();
  checksum += encoder.size();
  return checksum == 0xFFFFFFFF ? 1 : 0;
}
