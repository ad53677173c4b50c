/*
 * Connects the threshold fetch to the real network. Each attempt is one GET of the threshold file
 * through a new HTTPS client for host, and FetchThreshold repeats such attempts, sleeping between
 * them, until it stores an answer in the shared threshold.
 */
#include "feedback/win/threshold_fetch.h"

#include "feedback/core/deployment.h"
#include "feedback/win/feedback_https_client.h"

namespace brivo::feedback {

ThresholdResponse DownloadThresholdFile(std::string_view host, winhttp::WinHttpApi& api) {
  FeedbackHttpsClient client(host, kThresholdFilePath, api);
  ThresholdResponse response;
  response.body = client.Request("GET", {}, kMaxThresholdBodyBytes);
  response.status = client.Status();
  return response;
}

std::int32_t FetchThresholdFrom(std::string_view host, Sleeper& sleeper,
                                SharedThreshold& threshold, winhttp::WinHttpApi& api) {
  // The lambda builds a fresh client on every call, so each retry starts from a new request.
  return FetchThreshold([&] { return DownloadThresholdFile(host, api); }, sleeper, threshold);
}

std::int32_t FetchProcessThreshold() {
  return FetchThresholdFrom(DownloadServerHost(), SystemSleeper(), ProcessThreshold());
}

std::uint32_t ThresholdValueGetterThread(void* /*argument*/) {
  FetchProcessThreshold();
  return 0;
}

}  // namespace brivo::feedback
