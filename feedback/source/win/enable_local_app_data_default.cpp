#include "feedback/source/win/service_folders.h"

namespace brivo::feedback {

// Used only while the configuration store is not part of the build: roaming data.
bool EnableLocalAppData() { return false; }

}  // namespace brivo::feedback
