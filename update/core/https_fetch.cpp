#include "update/core/https_fetch.h"

#include <new>
#include <vector>

namespace brivo::update {

namespace {

void Warn(InstallLog& log, std::int32_t code, std::uint32_t error) {
  log.Write(LogLevel::kWarning, EventText(code, error));
}

}  // namespace

bool FetchWith(HttpsRequest& request, const FetchCodes& codes, std::string_view host,
               std::string_view path, InstallLog& log, std::string& text) {
  // Each step runs only after the one before succeeded; a step not run is written as failed
  // all the same, with the error the earlier failure left.
  bool ok = request.Open(kManifestUserAgent);
  if (!ok) Warn(log, codes.open, request.LastError());
  ok = ok && request.Connect(host);
  if (!ok) Warn(log, codes.connect, request.LastError());
  log.Write(LogLevel::kInfo, EventText(codes.before, path));
  ok = ok && request.OpenRequest(path);
  if (!ok) Warn(log, codes.open_request, request.LastError());
  ok = ok && request.Send();
  if (!ok) Warn(log, codes.send, request.LastError());
  ok = ok && request.Receive();
  if (!ok) {
    Warn(log, codes.receive, request.LastError());
    return false;
  }

  // A manifest is a few hundred bytes: a body beyond the bound is not one, and reading it on
  // would only cost time and memory. It is a failed read, and no response. The bound counts
  // every byte a chunk was taken on for, not the text kept: NUL bytes end each chunk's text,
  // and a body of them would otherwise never reach it.
  std::uint32_t available = 0;
  std::size_t received = 0;
  try {
    do {
      available = 0;
      if (!request.QueryDataAvailable(available)) {
        Warn(log, codes.query, request.LastError());
        break;
      }
      if (available == 0) break;
      if (available > kMaxManifestBytes - received) {
        Warn(log, codes.read, kErrorFileTooLarge);
        text.clear();
        text.shrink_to_fit();
        return false;
      }
      received += available;
      std::vector<char> chunk;
      try {
        chunk.assign(static_cast<std::size_t>(available) + 1, '\0');
      } catch (const std::bad_alloc&) {
        log.Write(LogLevel::kWarning, EventText(codes.chunk_memory));
        break;
      }
      std::uint32_t read = 0;
      if (!request.ReadData(chunk.data(), available, read)) {
        Warn(log, codes.read, request.LastError());
        continue;
      }
      text.append(chunk.data());  // up to the first NUL byte
    } while (available > 0);
  } catch (const std::bad_alloc&) {
    // The text itself could not grow: what was read is of no use.
    log.Write(LogLevel::kWarning, EventText(codes.chunk_memory));
    text.clear();
    text.shrink_to_fit();
    return false;
  }
  return true;
}

bool HttpsDocumentFetcher::Fetch(const FetchCodes& codes, std::string_view path,
                                 std::string& text) {
  std::unique_ptr<HttpsRequest> request = factory_.NewRequest();
  return request && FetchWith(*request, codes, host_, path, log_, text);
}

bool HttpsDocumentFetcher::FetchCurrentMajor(std::string& text) {
  return Fetch(kCurrentMajorFetchCodes, kCurrentMajorPath, text);
}

bool HttpsDocumentFetcher::FetchDocument(std::string_view path, std::string& text) {
  if (Fetch(kDocumentFetchCodes, path, text)) return true;
  log_.Write(LogLevel::kWarning, EventText(kDocumentFetchNoResponse));
  return false;
}

}  // namespace brivo::update
