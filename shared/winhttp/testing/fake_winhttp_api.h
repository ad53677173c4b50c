#pragma once
// A WinHTTP without a network: scripted responses, a record of every call and of what each
// request carried, and any step made to fail with a chosen error (set as the thread's last
// error, as WinHTTP does). Handles are checked: a step on a handle that is not open fails with
// ERROR_INVALID_HANDLE and a close of one counts as a bad close.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shared/winhttp/winhttp_api.h"

namespace brivo::winhttp {

enum class Step {
  kOpen,
  kConnect,
  kOpenRequest,
  kSendRequest,
  kReceiveResponse,
  kQueryStatusCode,
  kQueryDataAvailable,
  kReadData,
  kCloseHandle,
};
const char* StepName(Step step);

struct FakeResponse {
  DWORD status = 200;
  // The body as the network delivers it: each QueryDataAvailable offers the next chunk.
  std::vector<std::string> chunks;
};

// What one opened request was given.
struct FakeRequest {
  std::wstring user_agent;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring verb;
  std::wstring path;
  DWORD flags = 0;
  bool sent = false;
  bool has_headers = false;
  std::wstring headers;
  std::string body;
};

class FakeWinHttpApi : public WinHttpApi {
 public:
  // The nth call of step (1-based, counted over the fake's life; 0 = every call) fails and
  // leaves error as the last error. Every step but kCloseHandle can be made to fail.
  void FailStep(Step step, DWORD error, int nth = 0);

  // Responses handed to sent requests in order; once used up, default_response.
  std::deque<FakeResponse> responses;
  FakeResponse default_response;
  // The most one ReadData hands back (0: whatever the current chunk holds, up to the size).
  DWORD max_read = 0;

  std::vector<Step> calls;
  std::vector<FakeRequest> requests;  // one per request handle opened
  int bad_closes = 0;

  int Count(Step step) const;
  // Handles opened and not yet closed.
  int OpenHandles() const { return static_cast<int>(handles_.size()); }

  HINTERNET Open(const wchar_t* user_agent) override;
  HINTERNET Connect(HINTERNET session, const wchar_t* host, INTERNET_PORT port) override;
  HINTERNET OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* path,
                        DWORD flags) override;
  BOOL SendRequest(HINTERNET request, const wchar_t* headers, const void* body,
                   DWORD body_length) override;
  BOOL ReceiveResponse(HINTERNET request) override;
  BOOL QueryStatusCode(HINTERNET request, DWORD* status) override;
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) override;
  BOOL ReadData(HINTERNET request, void* buffer, DWORD size, DWORD* read) override;
  BOOL CloseHandle(HINTERNET handle) override;

 private:
  enum class Kind { kSession, kConnection, kRequest };
  struct State {
    Kind kind = Kind::kSession;
    std::wstring user_agent;            // session
    std::wstring host;                  // connection
    INTERNET_PORT port = 0;             // connection
    HINTERNET parent = nullptr;         // connection, request
    std::size_t request_index = 0;      // request
    bool received = false;              // request
    FakeResponse response;              // request, once sent
    std::size_t chunk = 0;              // next chunk to offer
    std::string pending;                // bytes offered and not yet read
  };
  struct Failure {
    DWORD error = 0;
    int nth = 0;
  };

  // Records the call; false (with the last error set) when it is scripted to fail.
  bool Enter(Step step);
  State* Find(HINTERNET handle, Kind kind);
  HINTERNET Add(State state);

  std::multimap<Step, Failure> failures_;
  std::map<Step, int> counts_;
  std::map<HINTERNET, State> handles_;
  std::uintptr_t next_handle_ = 0x1000;
};

}  // namespace brivo::winhttp
