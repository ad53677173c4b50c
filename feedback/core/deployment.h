#pragma once
// Where the feedback service reaches the maker's servers: build settings
// (BRIVO_DOWNLOAD_SERVER_HOST, BRIVO_ANALYTICS_HOST, BRIVO_ANALYTICS_PATH), so that a test
// build points them at a loopback stand-in without touching the machine's hosts file.
namespace brivo::feedback {

// Host of the download server that serves the threshold file.
const char* DownloadServerHost();
// Host and object path of the analytics collection endpoint.
const char* AnalyticsHost();
const char* AnalyticsPath();

}  // namespace brivo::feedback
