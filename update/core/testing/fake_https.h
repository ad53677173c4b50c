#pragma once
// A scripted HTTPS request: fails a chosen step with a chosen error and serves a body in chunks.
#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "update/core/https_fetch.h"

namespace brivo::update::testing {

struct HttpsScript {
  std::string fail_step;        // "open", "connect", "request", "send", "receive"
  std::uint32_t error = 12029;  // what LastError reports after the failure
  std::deque<std::string> chunks;
  int fail_query_at = -1;       // index of the query that fails
  int fail_read_at = -1;        // index of the read that fails
  std::vector<std::string> calls;
  std::string user_agent, host, path;
  // Above 0: after the chunks, a body in chunks of this size that ends only after
  // `endless_limit` bytes (far beyond anything a reader should take).
  std::uint32_t endless_chunk = 0;
  char endless_fill = 'x';
  std::uint64_t endless_limit = 64u << 20;
  std::uint64_t endless_served = 0;
};

class FakeHttpsRequest : public HttpsRequest {
 public:
  explicit FakeHttpsRequest(HttpsScript& s) : s_(s) {}
  ~FakeHttpsRequest() override { s_.calls.push_back("close"); }
  std::uint32_t LastError() const override { return error_; }
  bool Open(std::string_view ua) override { s_.user_agent = ua; return Step("open"); }
  bool Connect(std::string_view host) override { s_.host = host; return Step("connect"); }
  bool OpenRequest(std::string_view path) override { s_.path = path; return Step("request"); }
  bool Send() override { return Step("send"); }
  bool Receive() override { return Step("receive"); }
  bool QueryDataAvailable(std::uint32_t& available) override {
    s_.calls.push_back("query");
    if (queries_++ == s_.fail_query_at) {
      error_ = s_.error;
      return false;
    }
    if (s_.chunks.empty()) {
      available = s_.endless_served < s_.endless_limit ? s_.endless_chunk : 0;
    } else {
      available = static_cast<std::uint32_t>(s_.chunks.front().size());
    }
    return true;
  }
  bool ReadData(char* buffer, std::uint32_t size, std::uint32_t& read) override {
    s_.calls.push_back("read");
    if (reads_++ == s_.fail_read_at) {
      error_ = s_.error;
      s_.chunks.pop_front();
      return false;
    }
    if (s_.chunks.empty()) {
      read = std::min(size, s_.endless_chunk);
      std::fill(buffer, buffer + read, s_.endless_fill);
      s_.endless_served += read;
      return true;
    }
    // A read smaller than the chunk leaves the rest for the next one, as WinHTTP does.
    std::string& chunk = s_.chunks.front();
    read = static_cast<std::uint32_t>(std::min<std::size_t>(size, chunk.size()));
    std::copy(chunk.begin(), chunk.begin() + read, buffer);
    chunk.erase(0, read);
    if (chunk.empty()) s_.chunks.pop_front();
    return true;
  }

 private:
  bool Step(const std::string& name) {
    s_.calls.push_back(name);
    if (name == s_.fail_step) {
      error_ = s_.error;
      return false;
    }
    return true;
  }
  HttpsScript& s_;
  std::uint32_t error_ = 0;
  int queries_ = 0;
  int reads_ = 0;
};

class FakeHttpsFactory : public HttpsRequestFactory {
 public:
  HttpsScript script;
  int requests = 0;
  std::unique_ptr<HttpsRequest> NewRequest() override {
    ++requests;
    return std::make_unique<FakeHttpsRequest>(script);
  }
};

}  // namespace brivo::update::testing
