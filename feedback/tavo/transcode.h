#pragma once

#include <cstdint>

namespace NativeTavo {

class NativeObjectInput;
class NativeObjectOutput;

// Copies count values from an input to an output, re-encoding each through the output's
// reference table. Returns the number copied; stops at the first error of the input.
int32_t Transcode(NativeObjectInput& in, NativeObjectOutput& out, int32_t count);

}  // namespace NativeTavo
