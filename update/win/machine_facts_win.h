#pragma once
// ReadMachineFacts: the Windows version class and whether Windows is 64-bit.
#include "update/core/update_settings.h"

namespace brivo::update::win {

void ReadMachineFacts(UpdateSettings& settings);

// True for 64-bit Windows: by definition in the x86_64 build, from IsWow64Process in the
// 32-bit build (looked up at run time: absent on early 32-bit systems).
bool IsWindows64Bit();

}  // namespace brivo::update::win
