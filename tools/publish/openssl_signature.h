#pragma once
// The update service's signature checks on OpenSSL, so the publisher verifies packages with the
// service's own rule (update/core/package_verify) before any machine sees them; and the signing
// that makes those packages: a PKCS #7 signed message with the content attached, DER, carrying
// the signer certificate and the chain up to (not including) the anchor.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "update/core/package_verify.h"

namespace brivo::publish {

// The certificate store functions as the service's system library answers them, on OpenSSL:
// the message signature checked against the signer certificate it carries (never the chain),
// issuers found by name and key identifier among the message's certificates, each link checked
// for signature and validity period, SHA-256 digests as raw bytes on both sides.
class OpenSslSignatureApi : public update::SignatureApi {
 public:
  OpenSslSignatureApi();
  ~OpenSslSignatureApi() override;
  std::uint32_t LastError() const override { return last_error_; }
  bool Load() override { return true; }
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
  bool ReadSignedDigest(std::span<const unsigned char> message, update::SignedDigest& out) override;
  bool Sha256(std::span<const unsigned char> data, std::string& digest) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint32_t last_error_ = 0;
};

// The crypt32 flags a link check leaves set.
inline constexpr std::uint32_t kSignatureFlag = 0x1;
inline constexpr std::uint32_t kTimeValidityFlag = 0x2;

// A signer's key and certificates, loaded from PEM files.
class Signer {
 public:
  ~Signer();
  Signer(Signer&&) noexcept;
  Signer& operator=(Signer&&) noexcept;
  // False with `error` naming the file and the reason.
  static bool Load(const std::string& key, const std::string& certificate,
                   const std::vector<std::string>& chain, Signer& out, std::string& error);
  Signer();
  // The signed message over `content`; false with `error` on an OpenSSL failure.
  bool Sign(std::span<const unsigned char> content, std::string& message, std::string& error) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

// A certificate file (DER or PEM) as DER bytes; false with `error` saying why.
bool ReadCertificateDer(const std::string& path, std::vector<unsigned char>& der,
                        std::string& error);

// The service's verification of `message` against `anchor` (DER) through OpenSslSignatureApi.
update::VerifyOutcome VerifyPackage(std::span<const unsigned char> anchor,
                                    std::span<const unsigned char> message, std::string& content);

}  // namespace brivo::publish
