/*
 * Supplies the process's single WinHttpApi, which forwards each virtual to the real WinHTTP
 * function looked up at run time instead of imported. The RealApi constructor loads the library
 * and resolves nine entry points. Every method first asks Loaded, so if any lookup failed, each
 * call returns nullptr or FALSE with ERROR_MOD_NOT_FOUND as the last error. RealWinHttpApi hands
 * out one function-local instance, so the library is loaded on the first call only.
 */
#include "shared/winhttp/winhttp_api.h"

#include "shared/win32/system_library.h"

namespace brivo::winhttp {

namespace {

// winhttp.dll is not one of the libraries the loader always takes from the system folder, so it
// is not imported: a copy planted beside the program would be loaded instead. It is loaded by its
// full path in the system folder, once; without it every call fails with ERROR_MOD_NOT_FOUND.
class RealApi final : public WinHttpApi {
 public:
  RealApi() {
    // On a failed load, loaded_ stays false and every pointer stays null.
    if (!library_.Load("winhttp.dll")) return;
    open_ = library_.Get<decltype(open_)>("WinHttpOpen");
    connect_ = library_.Get<decltype(connect_)>("WinHttpConnect");
    open_request_ = library_.Get<decltype(open_request_)>("WinHttpOpenRequest");
    send_ = library_.Get<decltype(send_)>("WinHttpSendRequest");
    receive_ = library_.Get<decltype(receive_)>("WinHttpReceiveResponse");
    query_headers_ = library_.Get<decltype(query_headers_)>("WinHttpQueryHeaders");
    query_available_ = library_.Get<decltype(query_available_)>("WinHttpQueryDataAvailable");
    read_ = library_.Get<decltype(read_)>("WinHttpReadData");
    close_ = library_.Get<decltype(close_)>("WinHttpCloseHandle");
    // This is all or nothing: one missing export disables every call, so no method can run against
    // a partly resolved library.
    loaded_ = open_ && connect_ && open_request_ && send_ && receive_ && query_headers_ &&
              query_available_ && read_ && close_;
  }

  HINTERNET Open(const wchar_t* user_agent) override {
    if (!Loaded()) return nullptr;
    return open_(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                 WINHTTP_NO_PROXY_BYPASS, 0);
  }
  HINTERNET Connect(HINTERNET session, const wchar_t* host, INTERNET_PORT port) override {
    if (!Loaded()) return nullptr;
    return connect_(session, host, port, 0);
  }
  HINTERNET OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* path,
                        DWORD flags) override {
    if (!Loaded()) return nullptr;
    return open_request_(connection, verb, path, nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  }
  BOOL SendRequest(HINTERNET request, const wchar_t* headers, const void* body,
                   DWORD body_length) override {
    if (!Loaded()) return FALSE;
    // A length of -1 tells WinHTTP to measure the headers itself, which requires them to be
    // null-terminated. Without headers, both the pointer constant and the length 0 say there are
    // none.
    const DWORD headers_length = headers == nullptr ? 0 : static_cast<DWORD>(-1L);
    // WinHTTP takes the body as a non-const pointer. Passing body_length as the total length means
    // the whole body goes out with this call.
    return send_(request, headers == nullptr ? WINHTTP_NO_ADDITIONAL_HEADERS : headers,
                 headers_length, const_cast<void*>(body), body_length, body_length, 0);
  }
  BOOL ReceiveResponse(HINTERNET request) override {
    if (!Loaded()) return FALSE;
    // The second argument is reserved and must be null.
    return receive_(request, nullptr);
  }
  BOOL QueryStatusCode(HINTERNET request, DWORD* status) override {
    if (!Loaded()) return FALSE;
    // With WINHTTP_QUERY_FLAG_NUMBER the status arrives as a DWORD, so the buffer size is that of
    // one DWORD in bytes.
    DWORD size = sizeof(*status);
    return query_headers_(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, status, &size, WINHTTP_NO_HEADER_INDEX);
  }
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) override {
    if (!Loaded()) return FALSE;
    return query_available_(request, available);
  }
  BOOL ReadData(HINTERNET request, void* buffer, DWORD size, DWORD* read) override {
    if (!Loaded()) return FALSE;
    return read_(request, buffer, size, read);
  }
  BOOL CloseHandle(HINTERNET handle) override {
    if (!Loaded()) return FALSE;
    return close_(handle);
  }

 private:
  // Setting the error here means a caller that reads GetLastError after a failed call sees
  // ERROR_MOD_NOT_FOUND rather than an unrelated earlier code.
  bool Loaded() const {
    if (!loaded_) ::SetLastError(ERROR_MOD_NOT_FOUND);
    return loaded_;
  }

  brivo::win::SystemLibrary library_;
  bool loaded_ = false;
  decltype(&::WinHttpOpen) open_ = nullptr;
  decltype(&::WinHttpConnect) connect_ = nullptr;
  decltype(&::WinHttpOpenRequest) open_request_ = nullptr;
  decltype(&::WinHttpSendRequest) send_ = nullptr;
  decltype(&::WinHttpReceiveResponse) receive_ = nullptr;
  decltype(&::WinHttpQueryHeaders) query_headers_ = nullptr;
  decltype(&::WinHttpQueryDataAvailable) query_available_ = nullptr;
  decltype(&::WinHttpReadData) read_ = nullptr;
  decltype(&::WinHttpCloseHandle) close_ = nullptr;
};

}  // namespace

WinHttpApi& RealWinHttpApi() {
  // A function-local static is constructed once, on first use, with thread-safe initialization, so
  // the load happens once per process.
  static RealApi api;
  return api;
}

}  // namespace brivo::winhttp
