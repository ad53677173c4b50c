/*
 * Wraps crypt32 behind the SignatureApi methods, resolving its functions at run time. Load must
 * succeed before any other method, since most of them call the resolved pointers without checking
 * them. Each method passes its outcome through Record, which keeps the Win32 error of the failing
 * call in last_error_. OpenMessageStore sets store_, which FindIssuer searches and the destructor
 * closes. SummarizeCertificate loads its own copy of crypt32 and shares only Sha256Of with the
 * class.
 */
#include "update/win/signature_api_win.h"

#include <cstring>
#include <vector>

#include "shared/win32/utf.h"

namespace brivo::update::win {

namespace {

// Both flags, so every call accepts the X.509 certificates and the PKCS#7 message alike.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Every Cert this class hands out comes from a crypt32 call that returns a PCCERT_CONTEXT, so this
// cast only undoes that.
PCCERT_CONTEXT AsContext(SignatureApi::Cert cert) {
  return static_cast<PCCERT_CONTEXT>(cert);
}

// SHA-256 through the AES provider, the one that has it on every supported system.
bool Sha256Of(std::span<const unsigned char> data, std::string& digest) {
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT gives a context without a key container, which is enough for hashing.
  if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return false;
  }
  HCRYPTHASH hash = 0;
  unsigned char value[32] = {};
  DWORD size = sizeof value;
  // Short-circuits at the first failing call; the final test accepts only a full 32-byte value.
  const bool ok = ::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                  ::CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0) &&
                  ::CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0) && size == sizeof value;
  // Saved before the cleanup calls, which may overwrite it, so Record still sees the code of the
  // call that failed.
  const DWORD error = ::GetLastError();
  if (hash) ::CryptDestroyHash(hash);
  ::CryptReleaseContext(provider, 0);
  ::SetLastError(error);
  // On failure digest is left as the caller passed it.
  if (ok) digest.assign(reinterpret_cast<const char*>(value), size);
  return ok;
}

}  // namespace

Crypt32SignatureApi::~Crypt32SignatureApi() {
  // store_ is set only once OpenMessageStore has succeeded, and close_store_ stays null if Load
  // failed early.
  if (store_ && close_store_) close_store_(store_, 0);
}

bool Crypt32SignatureApi::Record(bool ok) {
  // Reads GetLastError, so it must run right after the crypt32 call, before any other Win32 call.
  last_error_ = ok ? 0 : ::GetLastError();
  return ok;
}

bool Crypt32SignatureApi::Load() {
  if (!library_.Load("crypt32.dll")) return Record(false);
  verify_message_ =
      library_.Get<decltype(verify_message_)>("CryptVerifyMessageSignature");
  get_certificates_ =
      library_.Get<decltype(get_certificates_)>("CryptGetMessageCertificates");
  create_context_ = library_.Get<decltype(create_context_)>("CertCreateCertificateContext");
  find_in_store_ = library_.Get<decltype(find_in_store_)>("CertFindCertificateInStore");
  verify_subject_ =
      library_.Get<decltype(verify_subject_)>("CertVerifySubjectCertificateContext");
  free_context_ = library_.Get<decltype(free_context_)>("CertFreeCertificateContext");
  close_store_ = library_.Get<decltype(close_store_)>("CertCloseStore");
  find_extension_ = library_.Get<decltype(find_extension_)>("CertFindExtension");
  decode_object_ = library_.Get<decltype(decode_object_)>("CryptDecodeObject");
  open_message_ = library_.Get<decltype(open_message_)>("CryptMsgOpenToDecode");
  update_message_ = library_.Get<decltype(update_message_)>("CryptMsgUpdate");
  message_param_ = library_.Get<decltype(message_param_)>("CryptMsgGetParam");
  close_message_ = library_.Get<decltype(close_message_)>("CryptMsgClose");
  // One missing entry point fails the whole load. The error is taken before Free, which may change
  // it.
  if (!verify_message_ || !get_certificates_ || !create_context_ || !find_in_store_ ||
      !verify_subject_ || !free_context_ || !close_store_ || !find_extension_ ||
      !decode_object_ || !open_message_ || !update_message_ || !message_param_ ||
      !close_message_) {
    const DWORD error = ::GetLastError();
    library_.Free();
    last_error_ = error;
    return false;
  }
  return Record(true);
}

bool Crypt32SignatureApi::VerifySignatureSize(std::span<const unsigned char> message,
                                              std::uint32_t& size) {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = kEncoding;
  DWORD decoded = 0;
  // A null content buffer asks only for the decoded size. A caller sizes its buffer from this,
  // then passes that size to VerifySignature.
  const BOOL ok = verify_message_(&para, 0, message.data(), static_cast<DWORD>(message.size()),
                                  nullptr, &decoded, nullptr);
  size = decoded;
  return Record(ok != FALSE);
}

bool Crypt32SignatureApi::VerifySignature(std::span<const unsigned char> message,
                                          unsigned char* content, std::uint32_t& size,
                                          Cert& signer) {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = kEncoding;
  // In: the capacity of content. Out: the decoded length written.
  DWORD decoded = size;
  PCCERT_CONTEXT cert = nullptr;
  const BOOL ok = verify_message_(&para, 0, message.data(), static_cast<DWORD>(message.size()),
                                  content, &decoded, &cert);
  size = decoded;
  // The signer context goes to the caller, who frees it with FreeCertificate.
  signer = cert;
  return Record(ok != FALSE);
}

bool Crypt32SignatureApi::OpenMessageStore(std::span<const unsigned char> message) {
  store_ = get_certificates_(kEncoding, 0, 0, message.data(), static_cast<DWORD>(message.size()));
  return Record(store_ != nullptr);
}

bool Crypt32SignatureApi::CreateCertificate(std::span<const unsigned char> der, Cert& cert) {
  cert = create_context_(kEncoding, der.data(), static_cast<DWORD>(der.size()));
  return Record(cert != nullptr);
}

SignatureApi::Cert Crypt32SignatureApi::FindIssuer(Cert subject) {
  PCCERT_CONTEXT found =
      find_in_store_(store_, kEncoding, 0, CERT_FIND_ISSUER_OF, subject, nullptr);
  Record(found != nullptr);
  return found;
}

bool Crypt32SignatureApi::SameCertificate(Cert a, Cert b) {
  // The length is compared before memcmp, so memcmp never reads past the shorter encoding.
  if (a == b) return true;
  const PCCERT_CONTEXT x = AsContext(a);
  const PCCERT_CONTEXT y = AsContext(b);
  return x->cbCertEncoded == y->cbCertEncoded &&
         std::memcmp(x->pbCertEncoded, y->pbCertEncoded, x->cbCertEncoded) == 0;
}

bool Crypt32SignatureApi::VerifySubject(Cert subject, Cert issuer, std::uint32_t& flags) {
  // In, the checks wanted. Out, only the checks that failed stay set, so 0 means that signature
  // and time both passed. The BOOL reports only whether the call itself ran.
  DWORD f = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
  const BOOL ok = verify_subject_(AsContext(subject), AsContext(issuer), &f);
  flags = f;
  return Record(ok != FALSE);
}

void Crypt32SignatureApi::FreeCertificate(Cert cert) {
  if (cert && free_context_) free_context_(AsContext(cert));
}

bool Crypt32SignatureApi::IsCertificationAuthority(Cert cert) {
  const PCCERT_CONTEXT context = AsContext(cert);
  PCERT_EXTENSION extension =
      find_extension_(szOID_BASIC_CONSTRAINTS2, context->pCertInfo->cExtension,
                      context->pCertInfo->rgExtension);
  // With no basicConstraints extension the answer is not a CA, and last_error_ is left untouched.
  if (!extension) return false;
  CERT_BASIC_CONSTRAINTS2_INFO info{};
  DWORD size = sizeof info;
  if (!decode_object_(kEncoding, X509_BASIC_CONSTRAINTS2, extension->Value.pbData,
                      extension->Value.cbData, 0, &info, &size)) {
    return Record(false);
  }
  // A failed decode also returns false, so only last_error_ tells it apart from a plain non-CA.
  return info.fCA != FALSE;
}

bool Crypt32SignatureApi::ReadSignedDigest(std::span<const unsigned char> message,
                                           SignedDigest& out) {
  // Reset first, so that every early return leaves an empty result.
  out = SignedDigest{};
  // No message type and no stream info, so the type is taken from the data.
  HCRYPTMSG handle = open_message_(kEncoding, 0, 0, 0, nullptr, nullptr);
  if (!handle) return Record(false);
  struct Closer {
    decltype(&::CryptMsgClose) close;
    HCRYPTMSG handle;
    // Runs on every return below, so the message handle is closed on each path.
    ~Closer() { close(handle); }
  } closer{close_message_, handle};
  // TRUE marks this as the final chunk: the whole message is decoded in one call.
  if (!update_message_(handle, message.data(), static_cast<DWORD>(message.size()), TRUE)) {
    return Record(false);
  }
  DWORD size = 0;
  // The first call only learns the size the signer info needs.
  if (!message_param_(handle, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return Record(false);
  std::vector<unsigned char> buffer(size);
  if (!message_param_(handle, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
    return Record(false);
  }
  // The signer info's pointers lead into buffer itself, so they are read only while buffer lives.
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
  out.has_signed_attributes = signer->AuthAttrs.cAttr > 0;
  if (signer->HashAlgorithm.pszObjId) out.digest_algorithm = signer->HashAlgorithm.pszObjId;
  for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[i];
    // Only the messageDigest attribute is read; the others are skipped.
    if (!attribute.pszObjId || std::strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0) {
      continue;
    }
    // Exactly one value, or the attribute says nothing definite.
    if (attribute.cValue != 1 || !out.message_digest.empty()) {
      // A second messageDigest attribute also lands here. The call still succeeds, but with no
      // digest.
      out.message_digest.clear();
      return Record(true);
    }
    DWORD decoded_size = 0;
    const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
    // A two-call decode: the first call gets the size, the second fills the buffer.
    if (!decode_object_(kEncoding, X509_OCTET_STRING, value.pbData, value.cbData, 0, nullptr,
                        &decoded_size)) {
      return Record(false);
    }
    std::vector<unsigned char> decoded(decoded_size);
    if (!decode_object_(kEncoding, X509_OCTET_STRING, value.pbData, value.cbData, 0,
                        decoded.data(), &decoded_size)) {
      return Record(false);
    }
    const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
    // blob->pbData points inside decoded, so the bytes are copied out before the vector is freed.
    out.message_digest.assign(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
  }
  return Record(true);
}

bool Crypt32SignatureApi::Sha256(std::span<const unsigned char> data, std::string& digest) {
  return Record(Sha256Of(data, digest));
}

// Loads crypt32 on its own, so it needs no Crypt32SignatureApi and no Load call.
bool SummarizeCertificate(std::span<const unsigned char> der, CertificateSummary& out) {
  SystemLibrary library;
  if (!library.Load("crypt32.dll")) return false;
  const auto create = library.Get<decltype(&::CertCreateCertificateContext)>(
      "CertCreateCertificateContext");
  const auto free_context =
      library.Get<decltype(&::CertFreeCertificateContext)>("CertFreeCertificateContext");
  const auto name_to_string = library.Get<decltype(&::CertNameToStrW)>("CertNameToStrW");
  if (!create || !free_context || !name_to_string) return false;
  const PCCERT_CONTEXT cert = create(kEncoding, der.data(), static_cast<DWORD>(der.size()));
  if (!cert) return false;
  // Starts zeroed, so if nothing is written it narrows to an empty string.
  wchar_t subject[512] = {};
  name_to_string(kEncoding, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, subject, 512);
  out.subject = brivo::win::Narrow(subject);
  std::string digest;
  // Hashes the whole DER encoding, which lives in the context, so this runs before free_context.
  const bool hashed = Sha256Of(std::span(cert->pbCertEncoded, cert->cbCertEncoded), digest);
  free_context(cert);
  if (!hashed) return false;
  static const char kHex[] = "0123456789abcdef";
  out.sha256.clear();
  // Two lowercase hex digits per byte, high nibble first: byte 0xA3 gives "a3", and 32 bytes give
  // 64 characters.
  for (unsigned char byte : digest) {
    out.sha256.push_back(kHex[byte >> 4]);
    out.sha256.push_back(kHex[byte & 15]);
  }
  return true;
}

VerifyOutcome VerifySignedPackage(std::span<const unsigned char> message, std::string& content,
                                  std::span<const unsigned char> anchor) {
  Crypt32SignatureApi api;
  // A fresh api per call. The callee takes anchor before message, unlike this function.
  return VerifySignedPackageWith(api, anchor, message, content);
}

}  // namespace brivo::update::win
