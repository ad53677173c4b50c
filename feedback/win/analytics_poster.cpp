/*
 * Posts each body over the service's HTTPS client and returns the status; factories make a fresh
 * poster with its own client per call.
 */
#include "feedback/win/analytics_poster.h"

#include <memory>

namespace brivo::feedback {

int HttpsAnalyticsPoster::Post(const std::string& body) {
  client_.Request("POST", body, kMaxAnalyticsAnswerBytes);
  return client_.Status();
}

AnalyticsPosterFactory HttpsAnalyticsPosters(std::string host, std::string path,
                                             winhttp::WinHttpApi& api) {
  // api is captured by reference and must outlive the factory and every poster it makes.
  return [host = std::move(host), path = std::move(path), &api]() -> std::unique_ptr<AnalyticsPoster> {
    return std::make_unique<HttpsAnalyticsPoster>(host, path, api);
  };
}

}  // namespace brivo::feedback
