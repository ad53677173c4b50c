/*
 * Implements the update service's SignatureApi with OpenSSL for DER PKCS#7 signed-data messages.
 * It checks a message's own signature and returns its content and first signer, and it exposes the
 * message's certificates as the store FindIssuer searches. It also checks a certificate's
 * signature and validity period. Failures set last_error_ to crypt32-style numbers. State keeps
 * the verified content for VerifySignature and the message from OpenMessageStore, which must come
 * before FindIssuer. Signer loads a PEM key, certificate and chain and signs with SHA-256, and
 * VerifyPackage verifies with a fresh API.
 */
#include "tools/publish/openssl_signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace brivo::publish {

namespace {

// crypt32's answers where OpenSSL has no error number of its own.
constexpr std::uint32_t kCryptEBadEncode = 0x80092002u;
constexpr std::uint32_t kNteBadSignature = 0x80090006u;
constexpr std::uint32_t kCryptENotFound = 0x80092004u;

// Deleters that let unique_ptr free OpenSSL objects with their own free functions.
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Returns null both for bytes that are not DER PKCS#7 and for PKCS#7 of a type other than signed
// data; in the second case the decoded message is freed on return.
Pkcs7Ptr DecodeMessage(std::span<const unsigned char> message) {
  const unsigned char* p = message.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(message.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get())) return nullptr;
  return p7;
}

// Cert is an opaque const pointer in the interface. OpenSSL's functions take X509*, so the
// constness is cast away.
X509* AsX509(update::SignatureApi::Cert c) {
  return const_cast<X509*>(static_cast<const X509*>(c));
}

// Reports only the oldest queued error and clears the rest, so later calls start with an empty
// queue.
std::string OpenSslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown OpenSSL failure";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// The path's bytes are read as UTF-8 by going through u8string. Reaching end of file sets eof and
// fail, so only bad() marks a read error.
bool ReadFile(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": read error";
    return false;
  }
  return true;
}

// BIO_new_mem_buf reads bytes in place, so the string must stay alive and unchanged while the BIO
// is in use.
BioPtr MemoryBio(const std::string& bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace

// content is set by VerifySignatureSize and read back by VerifySignature. store points into
// message's certificate list and is valid only while message is held.
struct OpenSslSignatureApi::State {
  Pkcs7Ptr message;                  // the message the store was opened on
  std::string content;               // the verified content
  STACK_OF(X509) * store = nullptr;  // owned by `message`
};

OpenSslSignatureApi::OpenSslSignatureApi() : state_(std::make_unique<State>()) {}
OpenSslSignatureApi::~OpenSslSignatureApi() = default;

// With no certificates or store given, PKCS7_verify checks the signature with the signer
// certificate carried in the message and writes the signed content into a memory BIO. That content
// is cached in state_, and its length is returned.
bool OpenSslSignatureApi::VerifySignatureSize(std::span<const unsigned char> message,
                                              std::uint32_t& size) {
  Pkcs7Ptr p7 = DecodeMessage(message);
  if (!p7) {
    last_error_ = kCryptEBadEncode;
    return false;
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  // The message's own signature only: the chain is the verification rule's to walk.
  if (!out || PKCS7_verify(p7.get(), nullptr, nullptr, nullptr, out.get(),
                           PKCS7_NOVERIFY | PKCS7_NOCHAIN | PKCS7_BINARY) != 1) {
    ERR_clear_error();
    last_error_ = kNteBadSignature;
    return false;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  // The content length must fit the interface's 32-bit size.
  if (length < 0 || static_cast<unsigned long>(length) > UINT32_MAX) {
    last_error_ = kCryptEBadEncode;
    return false;
  }
  state_->content.assign(data, static_cast<std::size_t>(length));
  size = static_cast<std::uint32_t>(length);
  return true;
}

// When size is smaller than the content, the call fails with ERROR_MORE_DATA. Otherwise the
// content is copied and size is set to its length. signer is the first signer with an added
// reference, which the caller frees with FreeCertificate.
bool OpenSslSignatureApi::VerifySignature(std::span<const unsigned char> message,
                                          unsigned char* content, std::uint32_t& size,
                                          Cert& signer) {
  std::uint32_t needed = 0;
  if (!VerifySignatureSize(message, needed)) return false;
  if (needed > size) {
    last_error_ = 234;  // ERROR_MORE_DATA
    return false;
  }
  // The message is decoded again because VerifySignatureSize keeps only the content, not the
  // decoded message.
  Pkcs7Ptr p7 = DecodeMessage(message);
  STACK_OF(X509)* signers = p7 ? PKCS7_get0_signers(p7.get(), nullptr, 0) : nullptr;
  if (!signers || sk_X509_num(signers) < 1) {
    sk_X509_free(signers);
    ERR_clear_error();
    last_error_ = kCryptENotFound;
    return false;
  }
  X509* first = sk_X509_value(signers, 0);
  X509_up_ref(first);
  // PKCS7_get0_signers returns a new stack that holds the message's certificates without owning
  // them, so only the stack is freed here.
  sk_X509_free(signers);
  std::copy(state_->content.begin(), state_->content.end(), content);
  size = needed;
  signer = first;
  return true;
}

// Replaces any message opened before. store is the signed data's embedded certificate list, which
// is null when the message carries none; FindIssuer then finds nothing.
bool OpenSslSignatureApi::OpenMessageStore(std::span<const unsigned char> message) {
  state_->message = DecodeMessage(message);
  if (!state_->message) {
    last_error_ = kCryptEBadEncode;
    return false;
  }
  state_->store = state_->message->d.sign->cert;
  return true;
}

// The new certificate belongs to the caller, who releases it with FreeCertificate.
bool OpenSslSignatureApi::CreateCertificate(std::span<const unsigned char> der, Cert& cert) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) {
    ERR_clear_error();
    last_error_ = kCryptEBadEncode;
    return false;
  }
  cert = x;
  return true;
}

// Searches the opened message's certificates for one whose subject equals the subject's issuer
// name. When the subject has an authority key identifier, the candidate must also match it. The
// first match is returned with an added reference.
update::SignatureApi::Cert OpenSslSignatureApi::FindIssuer(Cert subject) {
  X509* s = AsX509(subject);
  const int count = state_->store ? sk_X509_num(state_->store) : 0;
  AUTHORITY_KEYID* akid = static_cast<AUTHORITY_KEYID*>(
      X509_get_ext_d2i(s, NID_authority_key_identifier, nullptr, nullptr));
  X509* found = nullptr;
  for (int i = 0; i < count && !found; ++i) {
    X509* candidate = sk_X509_value(state_->store, i);
    if (X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(s)) != 0) continue;
    if (akid && X509_check_akid(candidate, akid) != X509_V_OK) continue;
    found = candidate;
  }
  AUTHORITY_KEYID_free(akid);
  if (!found) {
    last_error_ = kCryptENotFound;
    return nullptr;
  }
  X509_up_ref(found);
  return found;
}

bool OpenSslSignatureApi::SameCertificate(Cert a, Cert b) {
  return X509_cmp(AsX509(a), AsX509(b)) == 0;
}

// Always returns true and reports problems in flags. The signature flag is set when the issuer has
// no usable key or the signature does not verify. The time flag is set when notBefore is not yet
// past or notAfter is already past, and also when a time cannot be compared, since
// X509_cmp_current_time then returns 0.
bool OpenSslSignatureApi::VerifySubject(Cert subject, Cert issuer, std::uint32_t& flags) {
  X509* s = AsX509(subject);
  EVP_PKEY* key = X509_get0_pubkey(AsX509(issuer));
  flags = 0;
  if (!key || X509_verify(s, key) != 1) flags |= kSignatureFlag;
  ERR_clear_error();
  if (X509_cmp_current_time(X509_get0_notBefore(s)) >= 0 ||
      X509_cmp_current_time(X509_get0_notAfter(s)) <= 0) {
    flags |= kTimeValidityFlag;
  }
  return true;
}

void OpenSslSignatureApi::FreeCertificate(Cert cert) { X509_free(AsX509(cert)); }

// A CA needs a basicConstraints extension with the CA flag set, so a certificate without that
// extension is not one.
bool OpenSslSignatureApi::IsCertificationAuthority(Cert cert) {
  const std::uint32_t f = X509_get_extension_flags(AsX509(cert));
  return (f & EXFLAG_BCONS) != 0 && (f & EXFLAG_CA) != 0;
}

// Describes the first signer only: whether it has signed attributes, its digest algorithm OID in
// dotted form, and the bytes of the messageDigest attribute. An OID that does not fit 80
// characters, or a missing messageDigest attribute, leaves that field empty.
bool OpenSslSignatureApi::ReadSignedDigest(std::span<const unsigned char> message,
                                           update::SignedDigest& out) {
  Pkcs7Ptr p7 = DecodeMessage(message);
  STACK_OF(PKCS7_SIGNER_INFO)* infos = p7 ? PKCS7_get_signer_info(p7.get()) : nullptr;
  if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) < 1) {
    last_error_ = kCryptEBadEncode;
    return false;
  }
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  out = update::SignedDigest{};
  out.has_signed_attributes = sk_X509_ATTRIBUTE_num(info->auth_attr) > 0;
  char oid[80];
  const int n = OBJ_obj2txt(oid, sizeof oid, info->digest_alg->algorithm, 1);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof oid) out.digest_algorithm = oid;
  if (ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(info->auth_attr)) {
    out.message_digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                              static_cast<std::size_t>(ASN1_STRING_length(digest)));
  }
  return true;
}

// Produces the raw 32-byte digest, not hex.
bool OpenSslSignatureApi::Sha256(std::span<const unsigned char> data, std::string& digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), value, &size, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  digest.assign(reinterpret_cast<const char*>(value), size);
  return true;
}

// Owns the loaded key, certificate and chain. Each free function accepts null, so a partly loaded
// Keys is released correctly when Load stops early.
struct Signer::Keys {
  ~Keys() {
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509) * chain = nullptr;
};

Signer::Signer() = default;
Signer::~Signer() = default;
Signer::Signer(Signer&&) noexcept = default;
Signer& Signer::operator=(Signer&&) noexcept = default;

// Builds into a local Keys and moves it into out only at the end, so out keeps its keys when any
// step fails. Each chain file must hold at least one PEM certificate. All of a file's certificates
// are read until PEM_read_bio_X509 fails at the end of the data, and that end-of-data error is
// cleared.
bool Signer::Load(const std::string& key, const std::string& certificate,
                  const std::vector<std::string>& chain, Signer& out, std::string& error) {
  auto keys = std::make_unique<Keys>();
  std::string bytes;
  if (!ReadFile(key, bytes, error)) return false;
  BioPtr bio = MemoryBio(bytes);
  keys->key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!keys->key) {
    error = key + ": not a PEM private key (" + OpenSslError() + ")";
    return false;
  }
  if (!ReadFile(certificate, bytes, error)) return false;
  bio = MemoryBio(bytes);
  keys->certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!keys->certificate) {
    error = certificate + ": not a PEM certificate (" + OpenSslError() + ")";
    return false;
  }
  if (X509_check_private_key(keys->certificate, keys->key) != 1) {
    ERR_clear_error();
    error = key + ": is not the key of the certificate " + certificate;
    return false;
  }
  keys->chain = sk_X509_new_null();
  for (const std::string& file : chain) {
    if (!ReadFile(file, bytes, error)) return false;
    bio = MemoryBio(bytes);
    int read = 0;
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      sk_X509_push(keys->chain, c);
      ++read;
    }
    ERR_clear_error();
    if (read == 0) {
      error = file + ": holds no PEM certificate";
      return false;
    }
  }
  out.keys_ = std::move(keys);
  return true;
}

// Requires a Signer filled by Load. PKCS7_PARTIAL builds the message with the chain certificates
// but no signer. The signer is then added with SHA-256, and PKCS7_final reads the content from in
// and computes the signature. The embedded chain is what FindIssuer later searches.
bool Signer::Sign(std::span<const unsigned char> content, std::string& message,
                  std::string& error) const {
  BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  const int flags = PKCS7_BINARY | PKCS7_PARTIAL;
  Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, keys_->chain, in.get(), flags));
  // SHA-256, the one digest the service accepts in signed attributes.
  if (!p7 ||
      !PKCS7_sign_add_signer(p7.get(), keys_->certificate, keys_->key, EVP_sha256(), flags) ||
      PKCS7_final(p7.get(), in.get(), PKCS7_BINARY) != 1) {
    error = "signing failed (" + OpenSslError() + ")";
    return false;
  }
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PKCS7 allocates der; der is copied into message and then freed.
  const int size = i2d_PKCS7(p7.get(), &der);
  if (size <= 0) {
    error = "signing failed (" + OpenSslError() + ")";
    return false;
  }
  message.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return true;
}

// Tries PEM first, falls back to raw DER, then re-encodes, so der holds DER whichever form the
// file had.
bool ReadCertificateDer(const std::string& path, std::vector<unsigned char>& der,
                        std::string& error) {
  std::string bytes;
  if (!ReadFile(path, bytes, error)) return false;
  BioPtr bio = MemoryBio(bytes);
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) {
    ERR_clear_error();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  }
  if (!cert) {
    ERR_clear_error();
    error = path + ": not a certificate (DER or PEM)";
    return false;
  }
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert, &out);
  X509_free(cert);
  if (size <= 0) {
    error = path + ": certificate cannot be encoded";
    return false;
  }
  der.assign(out, out + size);
  OPENSSL_free(out);
  return true;
}

// A new API for each call, so no message or content is carried from one verification to the next.
update::VerifyOutcome VerifyPackage(std::span<const unsigned char> anchor,
                                    std::span<const unsigned char> message, std::string& content) {
  OpenSslSignatureApi api;
  return update::VerifySignedPackageWith(api, anchor, message, content);
}

}  // namespace brivo::publish
