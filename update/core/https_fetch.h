#pragma once
// One synchronous HTTPS GET as the update service makes it, step by step through a small
// interface, so that each failing step writes its own event code and every later step that was
// not run writes its entry all the same.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "update/core/event_codes.h"
#include "update/core/install_log.h"

namespace brivo::update {

// The system side of one request. A fresh object per request; its destructor closes the
// request, connection and session handles that were opened.
class HttpsRequest {
 public:
  virtual ~HttpsRequest() = default;
  virtual std::uint32_t LastError() const = 0;
  // Session with the default proxy configuration, synchronous.
  virtual bool Open(std::string_view user_agent) = 0;
  // Port 443.
  virtual bool Connect(std::string_view host) = 0;
  // "GET" over TLS, default version, no referrer, no accept types.
  virtual bool OpenRequest(std::string_view path) = 0;
  // No headers, no body.
  virtual bool Send() = 0;
  virtual bool Receive() = 0;
  virtual bool QueryDataAvailable(std::uint32_t& available) = 0;
  virtual bool ReadData(char* buffer, std::uint32_t size, std::uint32_t& read) = 0;
};

class HttpsRequestFactory {
 public:
  virtual ~HttpsRequestFactory() = default;
  virtual std::unique_ptr<HttpsRequest> NewRequest() = 0;
};

// The event codes of one kind of fetch.
struct FetchCodes {
  std::int32_t open, connect, open_request, send, receive, query, read, chunk_memory, before,
      no_response;
};
inline constexpr FetchCodes kCurrentMajorFetchCodes{
    .open = kCurrentMajorFetchOpenFailed,
    .connect = kCurrentMajorFetchConnectFailed,
    .open_request = kCurrentMajorFetchOpenRequestFailed,
    .send = kCurrentMajorFetchSendFailed,
    .receive = kCurrentMajorFetchReceiveFailed,
    .query = kCurrentMajorFetchQueryFailed,
    .read = kCurrentMajorFetchReadFailed,
    .chunk_memory = kCurrentMajorFetchNoChunkMemory,
    .before = kCurrentMajorFetchStarted,
    .no_response = kCurrentMajorFetchNoResponse};
inline constexpr FetchCodes kDocumentFetchCodes{
    .open = kDocumentFetchOpenFailed,
    .connect = kDocumentFetchConnectFailed,
    .open_request = kDocumentFetchOpenRequestFailed,
    .send = kDocumentFetchSendFailed,
    .receive = kDocumentFetchReceiveFailed,
    .query = kDocumentFetchQueryFailed,
    .read = kDocumentFetchReadFailed,
    .chunk_memory = kDocumentFetchNoChunkMemory,
    .before = kDocumentFetchStarted,
    .no_response = kDocumentFetchNoResponse};

// The most body bytes one manifest request reads, counted as they arrive (whatever the text
// keeps of them); a larger body is a failed read (ERROR_FILE_TOO_LARGE) and counts as no
// response. Real manifests are far below it, patch documents included.
inline constexpr std::size_t kMaxManifestBytes = 4u << 20;
inline constexpr std::uint32_t kErrorFileTooLarge = 223;

inline constexpr std::string_view kManifestUserAgent = "Get Brivo Player version xml/1.0";
inline constexpr std::string_view kCurrentMajorPath =
    "/pub/brivoplayer/update/current/sau/currentmajor.xml";

// Performs the request and appends the body to `text`, each chunk up to its first NUL byte.
// True when a response was received, whatever its status; false, with `text` emptied, when the
// body exceeds kMaxManifestBytes received bytes. The "no response" entry is the
// caller's to write (it differs between the current-major reading and the other documents).
bool FetchWith(HttpsRequest& request, const FetchCodes& codes, std::string_view host,
               std::string_view path, InstallLog& log, std::string& text);

// Where the manifests come from.
class DocumentFetcher {
 public:
  virtual ~DocumentFetcher() = default;
  // The current-major document (kCurrentMajorFetchCodes).
  virtual bool FetchCurrentMajor(std::string& text) = 0;
  // FetchDocument: any other document (kDocumentFetchCodes).
  virtual bool FetchDocument(std::string_view path, std::string& text) = 0;
};

// The fetcher over real requests to one host.
class HttpsDocumentFetcher : public DocumentFetcher {
 public:
  HttpsDocumentFetcher(HttpsRequestFactory& factory, std::string host, InstallLog& log)
      : factory_(factory), host_(std::move(host)), log_(log) {}
  bool FetchCurrentMajor(std::string& text) override;
  bool FetchDocument(std::string_view path, std::string& text) override;

 private:
  bool Fetch(const FetchCodes& codes, std::string_view path, std::string& text);
  HttpsRequestFactory& factory_;
  std::string host_;
  InstallLog& log_;
};

}  // namespace brivo::update
