#pragma once
// The update check's Win32 sides: HTTPS requests through the WinHTTP adapter, the files and
// folders of a download, the installer's process, and the verifier over the real crypt32.
#include <span>
#include <string>

#include "shared/winhttp/winhttp_api.h"
#include "update/core/download.h"
#include "update/core/https_fetch.h"

namespace brivo::update::win {

class WinHttpsRequest : public HttpsRequest {
 public:
  explicit WinHttpsRequest(brivo::winhttp::WinHttpApi& api) : api_(api) {}
  std::uint32_t LastError() const override { return last_error_; }
  bool Open(std::string_view user_agent) override;
  bool Connect(std::string_view host) override;
  bool OpenRequest(std::string_view path) override;
  bool Send() override;
  bool Receive() override;
  bool QueryDataAvailable(std::uint32_t& available) override;
  bool ReadData(char* buffer, std::uint32_t size, std::uint32_t& read) override;

 private:
  bool Record(bool ok);
  brivo::winhttp::WinHttpApi& api_;
  // Declared so that the request closes first, then the connection, then the session.
  brivo::winhttp::InternetHandle session_;
  brivo::winhttp::InternetHandle connection_;
  brivo::winhttp::InternetHandle request_;
  std::uint32_t last_error_ = 0;
};

class WinHttpsRequestFactory : public HttpsRequestFactory {
 public:
  explicit WinHttpsRequestFactory(brivo::winhttp::WinHttpApi& api) : api_(api) {}
  std::unique_ptr<HttpsRequest> NewRequest() override {
    return std::make_unique<WinHttpsRequest>(api_);
  }

 private:
  brivo::winhttp::WinHttpApi& api_;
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
  std::string ReadWholeFile(const std::string& path) override;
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
