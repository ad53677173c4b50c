/*
 * Returns the download host and the analytics host and path, each fixed at build time by a macro.
 */
#include "feedback/core/deployment.h"

namespace brivo::feedback {

const char* DownloadServerHost() { return BRIVO_DOWNLOAD_SERVER_HOST; }
const char* AnalyticsHost() { return BRIVO_ANALYTICS_HOST; }
const char* AnalyticsPath() { return BRIVO_ANALYTICS_PATH; }

}  // namespace brivo::feedback
