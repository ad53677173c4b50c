#pragma once
// Verification of a signed package: a PKCS #7 signed message whose content is the installer.
// The signature is checked by the message functions, then the certificates the message carries
// are walked from the signer up, each checked against its issuer, and the topmost one must be
// signed by the trust anchor compiled into the program.
#include <cstdint>
#include <span>
#include <string>

namespace brivo::update {

// At most this many steps up the chain.
inline constexpr int kChainWalkLimit = 32;

// The six crypt32 entry points as the verification uses them. Certificates are opaque handles
// owned by the adapter until freed. One object per verification; its destructor closes the
// message store and frees the library.
class SignatureApi {
 public:
  using Cert = const void*;
  virtual ~SignatureApi() = default;
  virtual std::uint32_t LastError() const = 0;
  // The library from the system folder and its six entry points.
  virtual bool Load() = 0;
  // CryptVerifyMessageSignature without an output buffer: the content size.
  virtual bool VerifySignatureSize(std::span<const unsigned char> message,
                                   std::uint32_t& size) = 0;
  // Again with the buffer: the content and the signer certificate.
  virtual bool VerifySignature(std::span<const unsigned char> message, unsigned char* content,
                               std::uint32_t& size, Cert& signer) = 0;
  // CryptGetMessageCertificates: the certificates the message carries.
  virtual bool OpenMessageStore(std::span<const unsigned char> message) = 0;
  // CertCreateCertificateContext.
  virtual bool CreateCertificate(std::span<const unsigned char> der, Cert& cert) = 0;
  // CertFindCertificateInStore(CERT_FIND_ISSUER_OF) in the message's store; null when none.
  virtual Cert FindIssuer(Cert subject) = 0;
  // The two handles hold the same certificate (a self-signed one found as its own issuer).
  virtual bool SameCertificate(Cert a, Cert b) = 0;
  // CertVerifySubjectCertificateContext with the signature and time validity flags; the flags
  // left set are returned in `flags`.
  virtual bool VerifySubject(Cert subject, Cert issuer, std::uint32_t& flags) = 0;
  virtual void FreeCertificate(Cert cert) = 0;
};

// Why a verification failed, for the support tool; the service only logs 1217.
enum class VerifyStep {
  kNone,
  kLibrary,
  kSignature,
  kStore,
  kAnchor,
  kChainLink,
  kChainTooLong,
  kNotAnchored,
};

struct VerifyOutcome {
  bool ok = false;
  VerifyStep step = VerifyStep::kNone;
  std::uint32_t system_error = 0;
  std::uint32_t flags = 0;  // verification flags left set, for kChainLink and kNotAnchored
};

// VerifySignedPackage: on success `content` holds the message's content.
VerifyOutcome VerifySignedPackageWith(SignatureApi& api, std::span<const unsigned char> anchor,
                                      std::span<const unsigned char> message,
                                      std::string& content);

const char* DescribeVerifyStep(VerifyStep step);

}  // namespace brivo::update
