#pragma once
// One complete HTTPS exchange per call with the maker's servers (the threshold file, the
// analytics endpoint): nothing stays open between calls and no connection is reused. The
// system's normal certificate checks apply; nothing here can switch them off.
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/winhttp/winhttp_api.h"

namespace brivo::feedback {

inline constexpr INTERNET_PORT kFeedbackHttpsPort = 443;
inline constexpr wchar_t kFeedbackUserAgent[] = L"Brivo Player Feedback Service";
inline constexpr wchar_t kPostContentType[] = L"Content-Type: text/xml; charset=utf-8";
// The most of a 200 body each exchange takes: the threshold file is one short line, and the
// analytics endpoint's answer is never looked at. A longer body fails the request as if no
// answer had come.
inline constexpr std::size_t kMaxThresholdBodyBytes = 4 * 1024;
inline constexpr std::size_t kMaxAnalyticsAnswerBytes = 64 * 1024;

inline constexpr char kClientConversionError[] =
    "Unable to convert string to wide string in feedback service Https Client";

// Used by one thread at a time; each user makes its own.
class FeedbackHttpsClient {
 public:
  // host and path are UTF-8; throws std::runtime_error(kClientConversionError) when either is
  // not valid UTF-8 or holds a zero character (which no Windows call could take whole).
  FeedbackHttpsClient(std::string_view host, std::string_view path,
                      winhttp::WinHttpApi& api = winhttp::RealWinHttpApi());

  // method "GET" or "POST" (body ignored for GET). Returns the body of a 200 response up to its
  // first zero byte, otherwise nothing; Status() then holds the HTTP status, 0 when none came.
  // A 200 body longer than max_body_bytes is not read beyond that: the request fails as if no
  // answer had come (status 0, nothing returned).
  // Network failures are not thrown: they are written to standard output as
  // "Feedback Service HTTPS Client Error. Win Code: <n>".
  std::string Request(std::string_view method, std::string_view body, std::size_t max_body_bytes);

  int Status() const { return status_; }

 private:
  // False when the body is longer than max_body_bytes.
  bool ReadBody(HINTERNET request, std::size_t max_body_bytes);

  winhttp::WinHttpApi* api_;
  std::string response_;
  int status_ = 0;
  std::wstring host_;
  std::wstring path_;
};

}  // namespace brivo::feedback
