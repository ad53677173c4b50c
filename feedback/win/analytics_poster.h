#pragma once
// Posting request documents to the analytics endpoint through the service's HTTPS client.
#include <string>
#include <string_view>

#include "feedback/core/report_sender.h"
#include "feedback/win/feedback_https_client.h"

namespace brivo::feedback {

// One client per poster; every Post is one complete exchange. The status is the HTTP status,
// 0 when no answer came (the send rule retries those).
class HttpsAnalyticsPoster : public AnalyticsPoster {
 public:
  // Throws like FeedbackHttpsClient when host or path cannot be converted.
  HttpsAnalyticsPoster(std::string_view host, std::string_view path,
                       winhttp::WinHttpApi& api = winhttp::RealWinHttpApi())
      : client_(host, path, api) {}
  int Post(const std::string& body) override;

 private:
  FeedbackHttpsClient client_;
};

// Posters for host and path (the build's analytics endpoint in the service).
AnalyticsPosterFactory HttpsAnalyticsPosters(std::string host, std::string path,
                                             winhttp::WinHttpApi& api = winhttp::RealWinHttpApi());

}  // namespace brivo::feedback
