/*
 * Implements the scripted WinHTTP fake. Every method but CloseHandle first passes through Enter,
 * which records the call and applies any scripted failure. It then looks its handle up with Find,
 * which checks that the handle is open and of the right kind. Per-request state enforces the
 * order: a send before ReceiveResponse, and a receive before status or data queries, otherwise the
 * call fails with ERROR_WINHTTP_INCORRECT_HANDLE_STATE. Body bytes move from the response's chunks
 * into pending on QueryDataAvailable and out of pending on ReadData.
 */
#include "shared/winhttp/testing/fake_winhttp_api.h"

#include <algorithm>
#include <cstring>

namespace brivo::winhttp {

const char* StepName(Step step) {
  switch (step) {
    case Step::kOpen: return "Open";
    case Step::kConnect: return "Connect";
    case Step::kOpenRequest: return "OpenRequest";
    case Step::kSendRequest: return "SendRequest";
    case Step::kReceiveResponse: return "ReceiveResponse";
    case Step::kQueryStatusCode: return "QueryStatusCode";
    case Step::kQueryDataAvailable: return "QueryDataAvailable";
    case Step::kReadData: return "ReadData";
    case Step::kCloseHandle: return "CloseHandle";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

void FakeWinHttpApi::FailStep(Step step, DWORD error, int nth) {
  // A multimap keeps earlier entries, so one step can be scripted to fail on several calls, for
  // example the 2nd and the 5th.
  failures_.emplace(step, Failure{error, nth});
}

int FakeWinHttpApi::Count(Step step) const {
  auto it = counts_.find(step);
  return it == counts_.end() ? 0 : it->second;
}

bool FakeWinHttpApi::Enter(Step step) {
  calls.push_back(step);
  // The count rises before the check, so nth is 1-based, and a failing call is still recorded.
  const int n = ++counts_[step];
  auto [first, last] = failures_.equal_range(step);
  for (auto it = first; it != last; ++it) {
    // The first matching entry wins. With FailStep(kSendRequest, e, 2), the first send gets n = 1
    // and passes, and the second gets n = 2 and fails with e.
    if (it->second.nth == 0 || it->second.nth == n) {
      ::SetLastError(it->second.error);
      return false;
    }
  }
  return true;
}

// A handle of the wrong kind fails like a closed one, so a session handle passed where a request
// is expected is caught.
FakeWinHttpApi::State* FakeWinHttpApi::Find(HINTERNET handle, Kind kind) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.kind != kind) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

HINTERNET FakeWinHttpApi::Add(State state) {
  HINTERNET handle = reinterpret_cast<HINTERNET>(next_handle_);
  // Handles start at 0x1000 and step by 0x10, and are never reused over the fake's life, so a
  // closed handle cannot match a later one.
  next_handle_ += 0x10;
  handles_.emplace(handle, std::move(state));
  return handle;
}

HINTERNET FakeWinHttpApi::Open(const wchar_t* user_agent) {
  if (!Enter(Step::kOpen)) return nullptr;
  State state;
  state.kind = Kind::kSession;
  state.user_agent = user_agent == nullptr ? L"" : user_agent;
  return Add(std::move(state));
}

HINTERNET FakeWinHttpApi::Connect(HINTERNET session, const wchar_t* host, INTERNET_PORT port) {
  if (!Enter(Step::kConnect)) return nullptr;
  // Enter runs before the handle check, so a call on a bad handle is still counted and can still
  // be scripted to fail.
  if (Find(session, Kind::kSession) == nullptr) return nullptr;
  State state;
  state.kind = Kind::kConnection;
  state.parent = session;
  state.host = host == nullptr ? L"" : host;
  state.port = port;
  return Add(std::move(state));
}

HINTERNET FakeWinHttpApi::OpenRequest(HINTERNET connection, const wchar_t* verb,
                                      const wchar_t* path, DWORD flags) {
  if (!Enter(Step::kOpenRequest)) return nullptr;
  const State* conn = Find(connection, Kind::kConnection);
  if (conn == nullptr) return nullptr;
  FakeRequest record;
  // The user agent comes from the connection's session while that session is open, otherwise it is
  // empty; count is checked first so that operator[] cannot insert a new state.
  record.user_agent = handles_.count(conn->parent) ? handles_[conn->parent].user_agent : L"";
  record.host = conn->host;
  record.port = conn->port;
  record.verb = verb == nullptr ? L"GET" : verb;
  record.path = path == nullptr ? L"" : path;
  record.flags = flags;
  requests.push_back(std::move(record));
  State state;
  state.kind = Kind::kRequest;
  state.parent = connection;
  // The index ties the handle to its record in requests, and the record outlives the handle.
  state.request_index = requests.size() - 1;
  return Add(std::move(state));
}

BOOL FakeWinHttpApi::SendRequest(HINTERNET request, const wchar_t* headers, const void* body,
                                 DWORD body_length) {
  if (!Enter(Step::kSendRequest)) return FALSE;
  State* state = Find(request, Kind::kRequest);
  if (state == nullptr) return FALSE;
  FakeRequest& record = requests[state->request_index];
  // A second send on the same request fails and leaves the first record as it was.
  if (record.sent) {
    ::SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  record.sent = true;
  // has_headers tells null headers apart from an empty string.
  record.has_headers = headers != nullptr;
  if (headers != nullptr) record.headers = headers;
  // Exactly body_length bytes are copied, so NULs in the body are kept; a null body leaves the
  // record's body empty.
  if (body != nullptr) record.body.assign(static_cast<const char*>(body), body_length);
  // Each send takes the next queued response; once the queue is empty, every send gets a copy of
  // default_response.
  if (responses.empty()) {
    state->response = default_response;
  } else {
    state->response = std::move(responses.front());
    responses.pop_front();
  }
  return TRUE;
}

BOOL FakeWinHttpApi::ReceiveResponse(HINTERNET request) {
  if (!Enter(Step::kReceiveResponse)) return FALSE;
  State* state = Find(request, Kind::kRequest);
  if (state == nullptr) return FALSE;
  if (!requests[state->request_index].sent) {
    ::SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  state->received = true;
  return TRUE;
}

BOOL FakeWinHttpApi::QueryStatusCode(HINTERNET request, DWORD* status) {
  if (!Enter(Step::kQueryStatusCode)) return FALSE;
  State* state = Find(request, Kind::kRequest);
  if (state == nullptr) return FALSE;
  if (!state->received) {
    ::SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  *status = state->response.status;
  return TRUE;
}

BOOL FakeWinHttpApi::QueryDataAvailable(HINTERNET request, DWORD* available) {
  if (!Enter(Step::kQueryDataAvailable)) return FALSE;
  State* state = Find(request, Kind::kRequest);
  if (state == nullptr) return FALSE;
  if (!state->received) {
    ::SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // A new chunk is offered only when pending is empty, so repeated queries without a read report
  // the same count. With chunks "ab" and "c", the sequence runs: query 2, read 2, query 1, read 1,
  // then query 0, which ends the body.
  if (state->pending.empty() && state->chunk < state->response.chunks.size()) {
    state->pending = state->response.chunks[state->chunk++];
  }
  *available = static_cast<DWORD>(state->pending.size());
  return TRUE;
}

BOOL FakeWinHttpApi::ReadData(HINTERNET request, void* buffer, DWORD size, DWORD* read) {
  if (!Enter(Step::kReadData)) return FALSE;
  State* state = Find(request, Kind::kRequest);
  if (state == nullptr) return FALSE;
  // ReadData does not check received; it hands out whatever pending holds, and on an empty pending
  // it returns TRUE with 0 bytes.
  std::size_t n = std::min<std::size_t>(size, state->pending.size());
  // With pending "abcdef", size 4 and max_read 3, three bytes are read and "def" stays pending.
  if (max_read != 0) n = std::min<std::size_t>(n, max_read);
  if (n != 0) std::memcpy(buffer, state->pending.data(), n);
  state->pending.erase(0, n);
  *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL FakeWinHttpApi::CloseHandle(HINTERNET handle) {
  // CloseHandle bypasses Enter, so it cannot be scripted to fail. Closing a parent leaves its
  // children open, and each must be closed on its own.
  calls.push_back(Step::kCloseHandle);
  ++counts_[Step::kCloseHandle];
  // An unknown or already closed handle counts as a bad close.
  if (handles_.erase(handle) == 0) {
    ++bad_closes;
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace brivo::winhttp
