#include "update/win/signature_api_win.h"

#include <cstring>

namespace brivo::update::win {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

PCCERT_CONTEXT AsContext(SignatureApi::Cert cert) {
  return static_cast<PCCERT_CONTEXT>(cert);
}

}  // namespace

Crypt32SignatureApi::~Crypt32SignatureApi() {
  if (store_ && close_store_) close_store_(store_, 0);
}

bool Crypt32SignatureApi::Record(bool ok) {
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
  if (!verify_message_ || !get_certificates_ || !create_context_ || !find_in_store_ ||
      !verify_subject_ || !free_context_ || !close_store_) {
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
  DWORD decoded = size;
  PCCERT_CONTEXT cert = nullptr;
  const BOOL ok = verify_message_(&para, 0, message.data(), static_cast<DWORD>(message.size()),
                                  content, &decoded, &cert);
  size = decoded;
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
  if (a == b) return true;
  const PCCERT_CONTEXT x = AsContext(a);
  const PCCERT_CONTEXT y = AsContext(b);
  return x->cbCertEncoded == y->cbCertEncoded &&
         std::memcmp(x->pbCertEncoded, y->pbCertEncoded, x->cbCertEncoded) == 0;
}

bool Crypt32SignatureApi::VerifySubject(Cert subject, Cert issuer, std::uint32_t& flags) {
  DWORD f = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
  const BOOL ok = verify_subject_(AsContext(subject), AsContext(issuer), &f);
  flags = f;
  return Record(ok != FALSE);
}

void Crypt32SignatureApi::FreeCertificate(Cert cert) {
  if (cert && free_context_) free_context_(AsContext(cert));
}

VerifyOutcome VerifySignedPackage(std::span<const unsigned char> message, std::string& content,
                                  std::span<const unsigned char> anchor) {
  Crypt32SignatureApi api;
  return VerifySignedPackageWith(api, anchor, message, content);
}

}  // namespace brivo::update::win
