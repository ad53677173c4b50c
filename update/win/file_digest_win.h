#pragma once
// The real digest: advapi32 hashing and kernel32 redirection entry points, both loaded from the
// system folder for each digest and released at its end.
#include <string>
#include <string_view>

#include "update/core/file_digest.h"

namespace brivo::update::win {

// HashFile: SHA-256 of a file as 64 lowercase hexadecimal characters.
bool HashFile(std::string_view path, bool disable_redirection, std::string& digest,
              DigestFailure& failure);

class SystemFileHasher : public FileHasher {
 public:
  bool Hash(std::string_view path, bool disable_redirection, std::string& digest,
            DigestFailure& failure) override {
    return HashFile(path, disable_redirection, digest, failure);
  }
};

}  // namespace brivo::update::win
