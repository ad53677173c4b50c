#pragma once
// The WinHTTP calls of both services' HTTPS clients, one virtual per call, so a test can make any
// step fail with a chosen error while the real calls run under Wine against a loopback server.
// Only the forms the clients use are offered: synchronous sessions behind the default proxy
// configuration, no referrer, no accept types, the default HTTP version.
#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace brivo::winhttp {

class WinHttpApi {
 public:
  virtual ~WinHttpApi() = default;

  // WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, no proxy name, no bypass list, 0).
  virtual HINTERNET Open(const wchar_t* user_agent) = 0;
  // WinHttpConnect(session, host, port, 0).
  virtual HINTERNET Connect(HINTERNET session, const wchar_t* host, INTERNET_PORT port) = 0;
  // WinHttpOpenRequest(connection, verb, path, default version, no referrer, no accept types,
  // flags); flags is WINHTTP_FLAG_SECURE for every request the services make.
  virtual HINTERNET OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* path,
                                DWORD flags) = 0;
  // WinHttpSendRequest(request, headers, length computed by WinHTTP, body, body_length,
  // total length = body_length, 0). headers nullptr sends no additional headers.
  virtual BOOL SendRequest(HINTERNET request, const wchar_t* headers, const void* body,
                           DWORD body_length) = 0;
  virtual BOOL ReceiveResponse(HINTERNET request) = 0;
  // WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER) into status.
  virtual BOOL QueryStatusCode(HINTERNET request, DWORD* status) = 0;
  virtual BOOL QueryDataAvailable(HINTERNET request, DWORD* available) = 0;
  virtual BOOL ReadData(HINTERNET request, void* buffer, DWORD size, DWORD* read) = 0;
  virtual BOOL CloseHandle(HINTERNET handle) = 0;
};

// The process's real WinHTTP.
WinHttpApi& RealWinHttpApi();

// Owns one WinHTTP handle and closes it through the adapter it came from, so a fake can see
// that every handle of every path was closed.
class InternetHandle {
 public:
  InternetHandle() = default;
  InternetHandle(WinHttpApi& api, HINTERNET handle) : api_(&api), handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle(InternetHandle&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~InternetHandle() { reset(); }

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (HINTERNET old = std::exchange(handle_, nullptr); old != nullptr) api_->CloseHandle(old);
  }

 private:
  WinHttpApi* api_ = nullptr;
  HINTERNET handle_ = nullptr;
};

}  // namespace brivo::winhttp
