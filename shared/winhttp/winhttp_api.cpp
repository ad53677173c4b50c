#include "shared/winhttp/winhttp_api.h"

namespace brivo::winhttp {

namespace {

class RealApi final : public WinHttpApi {
 public:
  HINTERNET Open(const wchar_t* user_agent) override {
    return ::WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  }
  HINTERNET Connect(HINTERNET session, const wchar_t* host, INTERNET_PORT port) override {
    return ::WinHttpConnect(session, host, port, 0);
  }
  HINTERNET OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* path,
                        DWORD flags) override {
    return ::WinHttpOpenRequest(connection, verb, path, nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  }
  BOOL SendRequest(HINTERNET request, const wchar_t* headers, const void* body,
                   DWORD body_length) override {
    const DWORD headers_length = headers == nullptr ? 0 : static_cast<DWORD>(-1L);
    return ::WinHttpSendRequest(request,
                                headers == nullptr ? WINHTTP_NO_ADDITIONAL_HEADERS : headers,
                                headers_length, const_cast<void*>(body), body_length,
                                body_length, 0);
  }
  BOOL ReceiveResponse(HINTERNET request) override {
    return ::WinHttpReceiveResponse(request, nullptr);
  }
  BOOL QueryStatusCode(HINTERNET request, DWORD* status) override {
    DWORD size = sizeof(*status);
    return ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, status, &size,
                                 WINHTTP_NO_HEADER_INDEX);
  }
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) override {
    return ::WinHttpQueryDataAvailable(request, available);
  }
  BOOL ReadData(HINTERNET request, void* buffer, DWORD size, DWORD* read) override {
    return ::WinHttpReadData(request, buffer, size, read);
  }
  BOOL CloseHandle(HINTERNET handle) override { return ::WinHttpCloseHandle(handle); }
};

}  // namespace

WinHttpApi& RealWinHttpApi() {
  static RealApi api;
  return api;
}

}  // namespace brivo::winhttp
