#pragma once
// SHA-256 digest of a file, step by step through a small interface so that every failure of the
// underlying system calls maps to its event code and can be driven by a test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/core/event_codes.h"
#include "update/core/install_log.h"

namespace brivo::update {

inline constexpr std::uint32_t kNteBadKeyset = 0x80090016u;
// Reported with kDigestChunkFailed when a file ends before its size was read (it shrank while
// being read).
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::size_t kDigestChunkSize = 1024;

struct DigestFailure {
  std::int32_t code = 0;
  std::uint32_t system_error = 0;
};

// The system side of one digest. A fresh object per digest; its destructor releases the
// context, the hash, the file and the libraries.
class DigestSteps {
 public:
  virtual ~DigestSteps() = default;
  virtual std::uint32_t LastError() const = 0;
  // The four hash entry points; also loads the optional redirection entry points.
  virtual bool LoadHashEntryPoints() = 0;
  virtual bool HasRedirectionEntryPoints() const = 0;
  // Verify-context acquisition; `new_keyset` is the retry after NTE_BAD_KEYSET.
  virtual bool AcquireContext(bool new_keyset) = 0;
  // Fails (keeping the last error) when there is no context.
  virtual bool CreateHash() = 0;
  virtual bool DisableRedirection() = 0;
  virtual bool RevertRedirection() = 0;
  virtual bool OpenFile(std::string_view path) = 0;
  virtual void CloseFile() = 0;
  // Size of the open file; false when unavailable.
  virtual bool FileSize(std::uint64_t& size) = 0;
  // Reads up to `capacity` bytes; `got` 0 with true means end of file.
  virtual bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) = 0;
  virtual bool HashData(const unsigned char* data, std::size_t size) = 0;
  virtual bool HashSize(std::uint32_t& size) = 0;
  virtual bool HashValue(unsigned char* value, std::uint32_t& size) = 0;
};

// HashFile: on success `digest` becomes 64 lowercase hexadecimal characters; on failure it is
// left exactly as the caller passed it and `failure` says why.
bool HashFileWith(DigestSteps& steps, std::string_view path, bool disable_redirection,
                  std::string& digest, DigestFailure& failure);

// Lowercase hexadecimal, two characters per byte, high nibble first.
std::string ToLowerHex(const unsigned char* bytes, std::size_t size);

// What the player detection needs: a digest or a failure.
class FileHasher {
 public:
  virtual ~FileHasher() = default;
  virtual bool Hash(std::string_view path, bool disable_redirection, std::string& digest,
                    DigestFailure& failure) = 0;
};

// The logging wrapper: a failed digest is written as a warning "<code> <error>" and gives "".
std::string DigestOrWarn(FileHasher& hasher, InstallLog& log, std::string_view path,
                         bool disable_redirection);

}  // namespace brivo::update
