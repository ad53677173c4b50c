/*
 * Reads the "EnableLocalAppData" configuration setting through SASM as a boolean.
 */
#include "feedback/win/feedback_folders.h"
#include "shared/settings/config_store.h"
#include "shared/settings/owned_string.h"

namespace brivo::feedback {

bool EnableLocalAppData() { return SASM::ReadBool(SASM::ReadSetting("EnableLocalAppData")); }

}  // namespace brivo::feedback
