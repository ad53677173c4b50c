#pragma once
// The update check's Win32 sides: HTTPS requests through the WinHTTP adapter, the files and
// folders of a download, the installer's process, and the verifier over the real crypt32.
#include <span>
#include <string>

#include "shared/winhttp/winhttp_api.h"
#include "update/core/download.h"
#include "update/core/https_fetch.h"
#include "update/win/request_cancel_win.h"

namespace brivo::update::win {

class WinHttpsRequest : public HttpsRequest {
 public:
  // With a canceller, the request handle is registered with it: a stop closes the handle and
  // the step under way (or the next one) fails with ERROR_WINHTTP_OPERATION_CANCELLED.
  explicit WinHttpsRequest(brivo::winhttp::WinHttpApi& api, RequestCanceller* canceller = nullptr)
      : api_(api), request_(api, canceller) {}
  std::uint32_t LastError() const override { return last_error_; }
  bool Open(std::string_view user_agent) override;
  bool Connect(std::string_view host) override;
  bool OpenRequest(std::string_view path) override;
  bool Send() override;
  bool Receive() override;
  bool QueryDataAvailable(std::uint32_t& available) override;
  bool ReadData(char* buffer, std::uint32_t size, std::uint32_t& read) override;

 private:
  // The request handle, closed through the canceller when there is one.
  class RequestHandle {
   public:
    RequestHandle(brivo::winhttp::WinHttpApi& api, RequestCanceller* canceller)
        : api_(api), canceller_(canceller) {}
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;
    ~RequestHandle() { reset(); }
    // Takes a handle just opened (not null); false when a stop came first (the handle is then
    // closed).
    bool Adopt(HINTERNET handle);
    // The handle to call with; null once a stop closed it.
    HINTERNET get() const;
    void reset();

   private:
    brivo::winhttp::WinHttpApi& api_;
    RequestCanceller* canceller_;
    HINTERNET handle_ = nullptr;
  };

  bool Record(bool ok);
  // The step's call on the request handle, or a cancelled step when a stop closed it.
  template <typename Call>
  bool OnRequest(Call call);
  brivo::winhttp::WinHttpApi& api_;
  // Declared so that the request closes first, then the connection, then the session.
  brivo::winhttp::InternetHandle session_;
  brivo::winhttp::InternetHandle connection_;
  RequestHandle request_;
  std::uint32_t last_error_ = 0;
};

class WinHttpsRequestFactory : public HttpsRequestFactory {
 public:
  explicit WinHttpsRequestFactory(brivo::winhttp::WinHttpApi& api,
                                  RequestCanceller* canceller = nullptr)
      : api_(api), canceller_(canceller) {}
  std::unique_ptr<HttpsRequest> NewRequest() override {
    return std::make_unique<WinHttpsRequest>(api_, canceller_);
  }

 private:
  brivo::winhttp::WinHttpApi& api_;
  RequestCanceller* canceller_;
};

// The calls behind DownloadSystem that a test may want to fail: GUID creation and formatting
// and the unique temporary name. Everything else is the file system as it is.
class GuidApi {
 public:
  virtual ~GuidApi() = default;
  // CoCreateGuid then StringFromGUID2; false when no GUID; true with "" when not formatted.
  virtual bool NewGuid(std::string& text);
  // GetTempFileNameW(folder, L"BPI", 0).
  virtual bool UniqueFileName(const std::string& folder, std::string& name);
};

class WinDownloadSystem : public DownloadSystem {
 public:
  explicit WinDownloadSystem(GuidApi& guids) : guids_(guids) {}
  std::uint32_t LastError() const override { return last_error_; }
  bool TempPath(std::string& path) override;
  bool NewGuid(std::string& text) override;
  bool UniqueFileName(const std::string& folder, std::string& name) override;
  bool DeleteFile(const std::string& path) override;
  bool CreateFolder(const std::string& path) override;
  bool RemoveFolder(const std::string& path) override;
  std::unique_ptr<OutputFile> CreateFile(const std::string& path) override;
  std::string ReadWholeFile(const std::string& path, std::uint64_t max_bytes) override;
  std::string FullPath(std::string_view relative) override;

 private:
  bool Record(bool ok);
  GuidApi& guids_;
  std::uint32_t last_error_ = 0;
};

// CreateProcessW with the application name given, detached, default error mode, the
// service's own environment and current directory.
class WinProcessLauncher : public ProcessLauncher {
 public:
  std::uint32_t LastError() const override { return last_error_; }
  bool Launch(const std::string& application, const std::string& command_line) override;

 private:
  std::uint32_t last_error_ = 0;
};

// VerifySignedPackage with the compiled-in trust anchor (or the one given).
class Crypt32PackageVerifier : public PackageVerifier {
 public:
  explicit Crypt32PackageVerifier(std::span<const unsigned char> anchor) : anchor_(anchor) {}
  Crypt32PackageVerifier();
  bool Verify(std::span<const unsigned char> data, std::string& content,
              std::uint32_t& system_error) override;

 private:
  std::span<const unsigned char> anchor_;
};

}  // namespace brivo::update::win
