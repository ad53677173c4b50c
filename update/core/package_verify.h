#pragma once
// Verification of a signed package: a PKCS #7 signed message whose content is the installer.
// The signature is checked by the message functions, then the certificates the message carries
// are walked from the signer up, each checked against its issuer (which must be a certification
// authority), and the topmost one must be signed by the trust anchor compiled into the program.
// Where the signature covers signed attributes, the content's SHA-256 is also compared with the
// signed messageDigest attribute here, a second check independent of the message functions.
// A message without content of its own (a detached signature, which the message functions
// accept with no content at all) is refused: the package must carry the installer it signs.
#include <cstdint>
#include <span>
#include <string>

namespace brivo::update {

// At most this many steps up the chain.
inline constexpr int kChainWalkLimit = 32;

// The digest algorithm packages are signed with (id-sha256).
inline constexpr const char* kSha256Oid = "2.16.840.1.101.3.4.2.1";

// The signer's signed attributes as far as the content check needs them.
struct SignedDigest {
  bool has_signed_attributes = false;
  std::string digest_algorithm;  // the signer's digest algorithm (an OID)
  std::string message_digest;    // the messageDigest attribute's value; empty when missing
};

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
  // Its basic constraints extension says CA=true (no extension: not a CA).
  virtual bool IsCertificationAuthority(Cert cert) = 0;
  // The first signer's signed attributes; false when the message cannot be decoded.
  virtual bool ReadSignedDigest(std::span<const unsigned char> message, SignedDigest& out) = 0;
  virtual bool Sha256(std::span<const unsigned char> data, std::string& digest) = 0;
};

// Why a verification failed, for the support tool; the service only logs kPackageVerifyFailed.
enum class VerifyStep {
  kNone,
  kLibrary,
  kSignature,
  kStore,
  kAnchor,
  kChainLink,
  kChainTooLong,
  kNotAnchored,
  kIssuerNotCa,
  kContentDigest,
  kNoContent,
};

// ERROR_INVALID_DATA: the system error of a message without content of its own.
inline constexpr std::uint32_t kErrorInvalidData = 13;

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
