/*
 * Computes a file's SHA-256 with the CryptoAPI functions of advapi32, looked up at run time, plus
 * kernel32's WOW64 redirection switches on a 32-bit build. WinDigestSteps supplies each primitive
 * step (load, acquire, create hash, open, size, read, hash, fetch value), and HashFileWith drives
 * those steps. The provider context, hash object, saved redirection value and file handle live in
 * the object between steps, and the destructor releases them. HashFile builds a fresh
 * WinDigestSteps for each call, so nothing is shared between digests.
 */
#include "update/win/file_digest_win.h"

#include <windows.h>
#include <wincrypt.h>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"
#include "update/win/machine_facts_win.h"
#include "shared/win32/system_library.h"

namespace brivo::update::win {

using brivo::win::SystemLibrary;

namespace {

using AcquireContextFn = BOOL(WINAPI*)(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD);
using CreateHashFn = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
using HashDataFn = BOOL(WINAPI*)(HCRYPTHASH, const BYTE*, DWORD, DWORD);
using GetHashParamFn = BOOL(WINAPI*)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD);
using ReleaseContextFn = BOOL(WINAPI*)(HCRYPTPROV, DWORD);
using DestroyHashFn = BOOL(WINAPI*)(HCRYPTHASH);
using DisableRedirectionFn = BOOL(WINAPI*)(PVOID*);
using RevertRedirectionFn = BOOL(WINAPI*)(PVOID);

class WinDigestSteps : public DigestSteps {
 public:
  // The body runs before any member is destroyed, so the function pointers taken from advapi32_
  // are still valid here. Each release is skipped when nothing was acquired or the entry point was
  // not found.
  ~WinDigestSteps() override {
    // Release in reverse order of acquisition, before the libraries go.
    file_.reset();
    if (hash_ && destroy_hash_) destroy_hash_(hash_);
    if (context_ && release_context_) release_context_(context_, 0);
  }

  // Read straight from the thread, so it explains whichever Win32 or CryptoAPI call in these steps
  // failed most recently.
  std::uint32_t LastError() const override { return ::GetLastError(); }

  // Succeeds only if advapi32 loads and the four entry points the digest needs are all found.
  // Missing release or destroy entry points only make the destructor skip them. On a 64-bit build
  // or on 32-bit Windows the redirection pointers stay null, so HasRedirectionEntryPoints reports
  // false.
  bool LoadHashEntryPoints() override {
#if !defined(_WIN64)
    // Redirection exists only for a 32-bit process on 64-bit Windows; elsewhere the entry
    // points, where exported at all, only fail. A 64-bit build sees the real folders anyway.
    if (IsWindows64Bit() && kernel32_.Load("kernel32.dll")) {
      disable_ = kernel32_.Get<DisableRedirectionFn>("Wow64DisableWow64FsRedirection");
      revert_ = kernel32_.Get<RevertRedirectionFn>("Wow64RevertWow64FsRedirection");
    }
#endif
    if (!advapi32_.Load("advapi32.dll")) return false;
    acquire_ = advapi32_.Get<AcquireContextFn>("CryptAcquireContextW");
    create_hash_ = advapi32_.Get<CreateHashFn>("CryptCreateHash");
    hash_data_ = advapi32_.Get<HashDataFn>("CryptHashData");
    get_param_ = advapi32_.Get<GetHashParamFn>("CryptGetHashParam");
    release_context_ = advapi32_.Get<ReleaseContextFn>("CryptReleaseContext");
    destroy_hash_ = advapi32_.Get<DestroyHashFn>("CryptDestroyHash");
    return acquire_ && create_hash_ && hash_data_ && get_param_;
  }

  bool HasRedirectionEntryPoints() const override { return disable_ && revert_; }

  // CRYPT_VERIFYCONTEXT asks for no stored key container, since only hashing is done. PROV_RSA_AES
  // is the provider type that offers CALG_SHA_256.
  bool AcquireContext(bool new_keyset) override {
    const DWORD flags = CRYPT_VERIFYCONTEXT | (new_keyset ? CRYPT_NEWKEYSET : 0);
    HCRYPTPROV context = 0;
    if (!acquire_(&context, nullptr, nullptr, PROV_RSA_AES, flags)) return false;
    // Set only on success, so a failed acquisition leaves context_ at 0 and CreateHash refuses.
    context_ = context;
    return true;
  }

  bool CreateHash() override {
    // Without a context the last error of the acquisition is what explains the failure.
    if (!context_) return false;
    return create_hash_(context_, CALG_SHA_256, 0, 0, &hash_) != FALSE;
  }

  // Neither switch checks its pointer, so these may only be called after HasRedirectionEntryPoints
  // is true. redirection_ carries the value saved by the disable call into the revert call.
  bool DisableRedirection() override { return disable_(&redirection_) != FALSE; }
  bool RevertRedirection() override { return revert_(redirection_) != FALSE; }

  // An empty wide path sets ERROR_INVALID_NAME, so LastError still gives a reason. FILE_SHARE_READ
  // makes the open fail with ERROR_SHARING_VIOLATION while another handle holds the file for
  // writing or exclusively. A second open replaces, and so closes, the first handle.
  bool OpenFile(std::string_view path) override {
    const std::wstring wide = brivo::win::Widen(path);
    if (wide.empty()) {
      ::SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    file_.reset(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file_);
  }

  void CloseFile() override { file_.reset(); }

  // GetFileSizeEx reports the full 64-bit size, and a negative value is refused rather than
  // wrapped into a huge unsigned one.
  bool FileSize(std::uint64_t& size) override {
    LARGE_INTEGER li{};
    if (!::GetFileSizeEx(file_.get(), &li) || li.QuadPart < 0) return false;
    size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
  }

  // A successful read with got left at 0 marks the end of the file.
  bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override {
    DWORD read = 0;
    if (!::ReadFile(file_.get(), buffer, static_cast<DWORD>(capacity), &read, nullptr)) {
      return false;
    }
    got = read;
    return true;
  }

  bool HashData(const unsigned char* data, std::size_t size) override {
    return hash_data_(hash_, data, static_cast<DWORD>(size), 0) != FALSE;
  }

  // For SHA-256 this reports 32, the number of bytes HashValue must have room for.
  bool HashSize(std::uint32_t& size) override {
    DWORD value = 0;
    DWORD length = sizeof value;
    if (!get_param_(hash_, HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &length, 0)) {
      return false;
    }
    size = value;
    return true;
  }

  // size goes in as the buffer's capacity and comes back as the number of bytes CryptGetHashParam
  // wrote.
  bool HashValue(unsigned char* value, std::uint32_t& size) override {
    DWORD length = size;
    if (!get_param_(hash_, HP_HASHVAL, value, &length, 0)) return false;
    size = length;
    return true;
  }

 private:
  SystemLibrary kernel32_;
  SystemLibrary advapi32_;
  AcquireContextFn acquire_ = nullptr;
  CreateHashFn create_hash_ = nullptr;
  HashDataFn hash_data_ = nullptr;
  GetHashParamFn get_param_ = nullptr;
  ReleaseContextFn release_context_ = nullptr;
  DestroyHashFn destroy_hash_ = nullptr;
  DisableRedirectionFn disable_ = nullptr;
  RevertRedirectionFn revert_ = nullptr;
  HCRYPTPROV context_ = 0;
  HCRYPTHASH hash_ = 0;
  PVOID redirection_ = nullptr;
  brivo::win::UniqueHandle file_;
};

}  // namespace

// Because steps is local, both libraries are loaded for this digest and released when it returns,
// whatever the outcome.
bool HashFile(std::string_view path, bool disable_redirection, std::string& digest,
              DigestFailure& failure) {
  WinDigestSteps steps;
  return HashFileWith(steps, path, disable_redirection, digest, failure);
}

}  // namespace brivo::update::win
