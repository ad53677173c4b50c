// hashbench FILE [RUNS]: the update service's HashFile (1024-byte chunks) on a file, timed,
// next to the same advapi32 SHA-256 fed 64 KiB chunks, so the cost of the small chunks shows.
#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/win32/utf.h"
#include "update/core/file_digest.h"
#include "update/win/file_digest_win.h"

namespace {

bool Hash64k(const std::wstring& path, std::string& hex) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  // CRYPT_VERIFYCONTEXT hashes without a key container, and the PROV_RSA_AES provider type offers
  // CALG_SHA_256.
  if (!::CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return false;
  }
  bool ok = ::CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) != FALSE;
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // Chaining through ok skips every later step after the first failure, while the cleanup at the
  // end still releases whatever was acquired.
  ok = ok && f != INVALID_HANDLE_VALUE;
  std::vector<BYTE> buffer(65536);
  DWORD got = 0;
  // At end of file ReadFile succeeds with got set to 0, which ends the loop.
  while (ok && ::ReadFile(f, buffer.data(), 65536, &got, nullptr) && got > 0) {
    ok = ::CryptHashData(hash, buffer.data(), got, 0) != FALSE;
  }
  BYTE value[32];
  DWORD size = sizeof value;
  // size is in and out: it holds the buffer's 32 bytes going in and the digest length coming out.
  ok = ok && ::CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0);
  if (ok) hex = brivo::update::ToLowerHex(value, size);
  if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
  if (hash) ::CryptDestroyHash(hash);
  ::CryptReleaseContext(prov, 0);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: hashbench FILE [RUNS]\n", stderr);
    return 2;
  }
  const std::wstring path = argv[1];
  // RUNS defaults to 3. _wtoi returns 0 for text that is not a number, which gives no runs.
  const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  // The file size in MiB, which divides into the elapsed seconds for the MB/s figures.
  const double mb = static_cast<double>(data.nFileSizeLow) / (1024.0 * 1024.0);
  for (int i = 0; i < runs; ++i) {
    std::string digest;
    brivo::update::DigestFailure failure;
    auto t0 = std::chrono::steady_clock::now();
    // HashFile takes the path as a narrow string.
    const bool ok = brivo::update::win::HashFile(brivo::win::Narrow(path), false, digest, failure);
    auto t1 = std::chrono::steady_clock::now();
    std::string digest64k;
    // This is timed directly after HashFile, on the same file, so each printed line compares the
    // two chunk sizes.
    const bool ok64 = Hash64k(path, digest64k);
    auto t2 = std::chrono::steady_clock::now();
    const double s1 = std::chrono::duration<double>(t1 - t0).count();
    const double s2 = std::chrono::duration<double>(t2 - t1).count();
    std::printf("HashFile 1024 B chunks: %s %.3f s %.1f MB/s | 64 KiB chunks: %s %.3f s %.1f MB/s\n",
                ok ? digest.c_str() : "failed", s1, mb / s1, ok64 ? digest64k.c_str() : "failed",
                s2, mb / s2);
  }
  return 0;
}
