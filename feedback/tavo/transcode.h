#pragma once

#include <cstdint>

namespace NativeTavo {

class NativeObjectInput;
class NativeObjectOutput;
class TavoArray;

// Copies count values from an input to an output, re-encoding each through the output's
// reference table. Returns the number copied; stops at the first error of the input. With an
// owner (the array whose storage out is), what the owner's storage and tables grow by is
// charged to the input's decode budget after each value.
int32_t Transcode(NativeObjectInput& in, NativeObjectOutput& out, int32_t count, const TavoArray* owner = nullptr);

}  // namespace NativeTavo
