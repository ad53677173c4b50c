/*
 * Sends one HTTPS GET or POST through the WinHttpApi it is given and returns the body of a 200
 * response. The constructor converts host and path to UTF-16 once and throws if either fails. Each
 * Request clears the last status and body, opens session, connection and request in that order,
 * sends, receives, records the status code and, only for 200, reads the body through ReadBody up
 * to a byte bound. Failures print to stdout and return whatever body was read, empty when they
 * come before the body.
 */
#include "feedback/win/feedback_https_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

namespace brivo::feedback {

namespace {

// Most bytes asked of one read: bounds the chunk buffer whatever count the server announces.
constexpr DWORD kMaxChunk = 64 * 1024;

// Strict UTF-8 to UTF-16: nothing for text that is not valid UTF-8 or that holds a zero.
std::optional<std::wstring> ToWide(std::string_view utf8) {
  // Empty input is an empty string, not a failure, since a zero-length call to MultiByteToWideChar
  // fails.
  if (utf8.empty()) return std::wstring();
  // The results are used as zero-terminated strings, where an inner zero would cut them short.
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  // The API takes the length as an int.
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int length = static_cast<int>(utf8.size());
  // A first call with no buffer returns the needed length; the second fills it.
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(),
                            needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void SayWinCode(DWORD code) {
  std::printf("Feedback Service HTTPS Client Error. Win Code: %lu", static_cast<unsigned long>(code));
  std::fflush(stdout);
}

}  // namespace

FeedbackHttpsClient::FeedbackHttpsClient(std::string_view host, std::string_view path,
                                         winhttp::WinHttpApi& api)
    : api_(&api) {
  std::optional<std::wstring> wide_host = ToWide(host);
  std::optional<std::wstring> wide_path = ToWide(path);
  if (!wide_host || !wide_path) throw std::runtime_error(kClientConversionError);
  host_ = std::move(*wide_host);
  path_ = std::move(*wide_path);
}

std::string FeedbackHttpsClient::Request(std::string_view method, std::string_view body,
                                         std::size_t max_body_bytes) {
  response_.clear();
  status_ = 0;

  // Declared in opening order, so they close request first, session last, on every path.
  winhttp::InternetHandle session(*api_, api_->Open(kFeedbackUserAgent));
  winhttp::InternetHandle connection;
  if (!session) {
    SayWinCode(::GetLastError());
    return response_;
  }
  connection = winhttp::InternetHandle(
      *api_, api_->Connect(session.get(), host_.c_str(), kFeedbackHttpsPort));
  // Read at once, before the verb conversion's own API calls can overwrite the thread's last
  // error.
  const DWORD connect_error = connection ? 0 : ::GetLastError();

  // A method that is not valid UTF-8 ends the call before any request opens.
  const std::optional<std::wstring> verb = ToWide(method);
  if (!verb) {
    Say("Feedback Service HTTPS Client Error. Cannot convert string to wide string");
    return response_;
  }
  if (!connection) {
    SayWinCode(connect_error);
    return response_;
  }
  winhttp::InternetHandle request(
      *api_, api_->OpenRequest(connection.get(), verb->c_str(), path_.c_str(),
                               WINHTTP_FLAG_SECURE));
  if (!request) {
    SayWinCode(::GetLastError());
    return response_;
  }

  BOOL sent = FALSE;
  if (method == "GET") {
    sent = api_->SendRequest(request.get(), nullptr, nullptr, 0);
  } else if (method == "POST") {
    if (body.size() > std::numeric_limits<DWORD>::max()) {
      SayWinCode(ERROR_INVALID_PARAMETER);
      return response_;
    }
    sent = api_->SendRequest(request.get(), kPostContentType, body.data(),
                             static_cast<DWORD>(body.size()));
  } else {
    // Only the two methods the services use go out; anything else sends nothing.
    return response_;
  }
  if (!sent) {
    SayWinCode(::GetLastError());
    return response_;
  }
  if (!api_->ReceiveResponse(request.get())) {
    SayWinCode(::GetLastError());
    return response_;
  }

  DWORD status = 0;
  // status_ stays 0 when the code cannot be queried.
  if (api_->QueryStatusCode(request.get(), &status)) status_ = static_cast<int>(status);
  // Other statuses return an empty body with the status kept; an overlong body clears both.
  if (status_ == 200 && !ReadBody(request.get(), max_body_bytes)) {
    Say("Feedback Service HTTPS Client Error. Response too large");
    response_.clear();
    status_ = 0;
  }
  return response_;
}

// A failed query or read keeps the bytes already appended and still counts as success; only
// passing the bound returns false.
bool FeedbackHttpsClient::ReadBody(HINTERNET request, std::size_t max_body_bytes) {
  std::size_t received = 0;
  for (;;) {
    DWORD available = 0;
    if (!api_->QueryDataAvailable(request, &available)) {
      Say("Feedback Service HTTPS Client Error.WinHttpQuery failed.");
      return true;
    }
    if (available == 0) return true;
    // One byte past the bound is all it takes to know the body is too long.
    const std::size_t room = max_body_bytes - received + 1;
    const DWORD want = static_cast<DWORD>(
        std::min<std::size_t>({std::size_t{available}, std::size_t{kMaxChunk}, room}));
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[want + 1]());
    if (!buffer) {
      Say("Feedback Service HTTPS Client Error. Out of Memory");
      return true;
    }
    DWORD read = 0;
    if (!api_->ReadData(request, buffer.get(), want, &read)) {
      SayWinCode(::GetLastError());
      return true;
    }
    if (read == 0) return true;
    // Guards the count against a reported read larger than asked.
    read = std::min(read, want);
    received += read;
    if (received > max_body_bytes) return false;
    const char* zero = static_cast<const char*>(std::memchr(buffer.get(), 0, read));
    response_.append(buffer.get(), zero == nullptr ? read : static_cast<std::size_t>(zero - buffer.get()));
    // The response ends at the first zero byte: nothing after it is text.
    if (zero != nullptr) return true;
  }
}

}  // namespace brivo::feedback
