/*
 * Computes a file digest by driving a DigestSteps object in a fixed order: load entry points,
 * acquire a context, create the hash, open the file (with redirection switched off only around the
 * open when asked), read and hash it in kDigestChunkSize pieces, then fetch the hash value and
 * render it as lowercase hex. Every early return goes through Fail, which fills DigestFailure and
 * leaves the caller's digest untouched. DigestOrWarn wraps a FileHasher and turns any failure into
 * one warning entry and an empty string.
 */
#include "update/core/file_digest.h"

#include <array>

namespace brivo::update {

// Each byte gives two characters from kDigits: 0xA7 gives 'a' (0xA7 >> 4 = 10), then '7' (0xA7 &
// 0x0F = 7).
std::string ToLowerHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

namespace {

bool Fail(DigestSteps& steps, std::int32_t code, DigestFailure& failure) {
  failure.code = code;
  failure.system_error = steps.LastError();
  return false;
}

// Used where the steps' LastError no longer holds the relevant number, or where no system call
// produced one.
bool Fail(std::int32_t code, std::uint32_t error, DigestFailure& failure) {
  failure.code = code;
  failure.system_error = error;
  return false;
}

}  // namespace

bool HashFileWith(DigestSteps& steps, std::string_view path, bool disable_redirection,
                  std::string& digest, DigestFailure& failure) {
  if (!steps.LoadHashEntryPoints()) return Fail(steps, kDigestEntryPointsMissing, failure);

  if (!steps.AcquireContext(false)) {
    if (steps.LastError() == kNteBadKeyset) {
      if (!steps.AcquireContext(true)) return Fail(steps, kDigestNoContext, failure);
    }
    // Any other error: carry on without a context; creating the hash then fails.
  }
  if (!steps.CreateHash()) return Fail(steps, kDigestNoHashObject, failure);

  bool opened = false;
  if (disable_redirection && steps.HasRedirectionEntryPoints()) {
    if (!steps.DisableRedirection()) return Fail(steps, kDigestRedirectionOff, failure);
    opened = steps.OpenFile(path);
    // Saved now because RevertRedirection overwrites LastError; a failed open is reported with
    // this number only after redirection is back on.
    const std::uint32_t open_error = steps.LastError();
    if (!steps.RevertRedirection()) {
      const std::uint32_t error = steps.LastError();
      // A file opened while redirection was off is closed before failing, so a failed restore does
      // not leave it open.
      if (opened) steps.CloseFile();
      return Fail(kDigestRedirectionRestore, error, failure);
    }
    if (!opened) return Fail(kDigestOpenFailed, open_error, failure);
  } else {
    opened = steps.OpenFile(path);
  }
  if (!opened) return Fail(steps, kDigestOpenFailed, failure);

  std::uint64_t size = 0;
  // An unreadable size and a zero size both end here.
  if (!steps.FileSize(size) || size == 0) return Fail(steps, kDigestEmptyFile, failure);

  std::array<unsigned char, kDigestChunkSize> chunk{};
  std::uint64_t total = 0;
  while (total < size) {
    std::size_t got = 0;
    if (!steps.Read(chunk.data(), chunk.size(), got)) {
      // A digest of part of the file would be a wrong answer: fail instead.
      return Fail(steps, kDigestChunkFailed, failure);
    }
    if (got == 0) return Fail(kDigestChunkFailed, kErrorHandleEof, failure);
    if (!steps.HashData(chunk.data(), got)) return Fail(steps, kDigestChunkFailed, failure);
    total += got;
  }
  steps.CloseFile();

  std::uint32_t hash_size = 0;
  if (!steps.HashSize(hash_size)) return Fail(steps, kDigestNoHashSize, failure);
  std::array<unsigned char, 64> value{};
  std::uint32_t value_size = static_cast<std::uint32_t>(value.size());
  // A hash longer than 64 bytes would not fit in value.
  if (hash_size > value_size || !steps.HashValue(value.data(), value_size)) {
    return Fail(steps, kDigestNoHashValue, failure);
  }
  std::string hex = ToLowerHex(value.data(), value_size);
  // 32 hash bytes give exactly 64 characters; a longer value is cut to its first 64.
  if (hex.size() > 64) hex.resize(64);
  digest = std::move(hex);
  return true;
}

std::string DigestOrWarn(FileHasher& hasher, InstallLog& log, std::string_view path,
                         bool disable_redirection) {
  std::string digest;
  DigestFailure failure;
  if (!hasher.Hash(path, disable_redirection, digest, failure)) {
    log.Write(LogLevel::kWarning, EventText(failure.code, failure.system_error));
    return {};
  }
  return digest;
}

}  // namespace brivo::update
