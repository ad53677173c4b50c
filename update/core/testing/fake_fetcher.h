#pragma once
// Serves manifests from memory and counts the requests per path, like the update stand-in.
#include <map>
#include <new>
#include <string>

#include "update/core/https_fetch.h"

namespace brivo::update::testing {

class FakeDocumentFetcher : public DocumentFetcher {
 public:
  std::map<std::string, std::string> documents;  // path -> body; a missing path: no response
  std::map<std::string, int> requests;
  bool throw_bad_alloc = false;  // memory runs out while a body is read

  bool FetchCurrentMajor(std::string& text) override {
    return FetchDocument(std::string(kCurrentMajorPath), text);
  }
  bool FetchDocument(std::string_view path, std::string& text) override {
    ++requests[std::string(path)];
    if (throw_bad_alloc) throw std::bad_alloc();
    auto it = documents.find(std::string(path));
    if (it == documents.end()) return false;
    text += it->second;
    return true;
  }
};

}  // namespace brivo::update::testing
