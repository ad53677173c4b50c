#pragma once
// The real signature checks: crypt32 loaded by full path from the system folder.
#include <windows.h>
#include <wincrypt.h>

#include <span>
#include <string>

#include "update/core/package_verify.h"
#include "shared/win32/system_library.h"

namespace brivo::update::win {

using brivo::win::SystemLibrary;

class Crypt32SignatureApi : public SignatureApi {
 public:
  Crypt32SignatureApi() = default;
  ~Crypt32SignatureApi() override;
  Crypt32SignatureApi(const Crypt32SignatureApi&) = delete;
  Crypt32SignatureApi& operator=(const Crypt32SignatureApi&) = delete;

  std::uint32_t LastError() const override { return last_error_; }
  bool Load() override;
  bool VerifySignatureSize(std::span<const unsigned char> message, std::uint32_t& size) override;
  bool VerifySignature(std::span<const unsigned char> message, unsigned char* content,
                       std::uint32_t& size, Cert& signer) override;
  bool OpenMessageStore(std::span<const unsigned char> message) override;
  bool CreateCertificate(std::span<const unsigned char> der, Cert& cert) override;
  Cert FindIssuer(Cert subject) override;
  bool SameCertificate(Cert a, Cert b) override;
  bool VerifySubject(Cert subject, Cert issuer, std::uint32_t& flags) override;
  void FreeCertificate(Cert cert) override;
  bool IsCertificationAuthority(Cert cert) override;
  bool ReadSignedDigest(std::span<const unsigned char> message, SignedDigest& out) override;
  bool Sha256(std::span<const unsigned char> data, std::string& digest) override;

 private:
  bool Record(bool ok);

  SystemLibrary library_;
  decltype(&::CryptVerifyMessageSignature) verify_message_ = nullptr;
  decltype(&::CryptGetMessageCertificates) get_certificates_ = nullptr;
  decltype(&::CertCreateCertificateContext) create_context_ = nullptr;
  decltype(&::CertFindCertificateInStore) find_in_store_ = nullptr;
  decltype(&::CertVerifySubjectCertificateContext) verify_subject_ = nullptr;
  decltype(&::CertFreeCertificateContext) free_context_ = nullptr;
  // Not one of the checks, but the message's store is a handle like any other: closed at the end.
  decltype(&::CertCloseStore) close_store_ = nullptr;
  decltype(&::CertFindExtension) find_extension_ = nullptr;
  decltype(&::CryptDecodeObject) decode_object_ = nullptr;
  decltype(&::CryptMsgOpenToDecode) open_message_ = nullptr;
  decltype(&::CryptMsgUpdate) update_message_ = nullptr;
  decltype(&::CryptMsgGetParam) message_param_ = nullptr;
  decltype(&::CryptMsgClose) close_message_ = nullptr;
  HCERTSTORE store_ = nullptr;
  std::uint32_t last_error_ = 0;
};

// The trust anchor compiled into the program (DER).
std::span<const unsigned char> TrustAnchor();

// What a support tool prints about a certificate: its subject and SHA-256 thumbprint
// (lowercase hex). False when the bytes are not a certificate.
struct CertificateSummary {
  std::string subject;
  std::string sha256;
};
bool SummarizeCertificate(std::span<const unsigned char> der, CertificateSummary& out);

// VerifySignedPackage with the real crypt32 against `anchor` (the compiled-in one by default).
VerifyOutcome VerifySignedPackage(std::span<const unsigned char> message, std::string& content,
                                  std::span<const unsigned char> anchor = TrustAnchor());

}  // namespace brivo::update::win
