#include "update/core/package_verify.h"

#include <new>
#include <vector>

namespace brivo::update {

namespace {

// Frees every certificate it holds, on every path.
class HeldCerts {
 public:
  explicit HeldCerts(SignatureApi& api) : api_(api) {}
  ~HeldCerts() {
    if (current) api_.FreeCertificate(current);
    if (anchor) api_.FreeCertificate(anchor);
  }
  HeldCerts(const HeldCerts&) = delete;
  HeldCerts& operator=(const HeldCerts&) = delete;
  SignatureApi::Cert current = nullptr;
  SignatureApi::Cert anchor = nullptr;

 private:
  SignatureApi& api_;
};

VerifyOutcome Fail(SignatureApi& api, VerifyStep step, std::uint32_t flags = 0) {
  return VerifyOutcome{false, step, api.LastError(), flags};
}

// Some message functions do not compare the content with the signed messageDigest attribute;
// this does, whatever the system did. Without signed attributes the signature covers the content
// itself and the message functions' check is the one that counts.
bool ContentMatchesSignedDigest(SignatureApi& api, std::span<const unsigned char> message,
                                std::span<const unsigned char> content) {
  SignedDigest signed_digest;
  if (!api.ReadSignedDigest(message, signed_digest)) return false;
  if (!signed_digest.has_signed_attributes) return true;
  if (signed_digest.digest_algorithm != kSha256Oid) return false;
  std::string digest;
  if (!api.Sha256(content, digest) || digest.empty()) return false;
  return digest == signed_digest.message_digest;
}

}  // namespace

VerifyOutcome VerifySignedPackageWith(SignatureApi& api, std::span<const unsigned char> anchor,
                                      std::span<const unsigned char> message,
                                      std::string& content) {
  content.clear();
  if (!api.Load()) return Fail(api, VerifyStep::kLibrary);

  std::uint32_t size = 0;
  if (!api.VerifySignatureSize(message, size)) return Fail(api, VerifyStep::kSignature);
  std::vector<unsigned char> buffer(size);
  HeldCerts certs(api);
  if (!api.VerifySignature(message, buffer.data(), size, certs.current) || !certs.current) {
    return Fail(api, VerifyStep::kSignature);
  }
  // A detached signature verifies with nothing to verify: with no signed attributes neither
  // the content check nor the chain would notice, and an empty installer would be written.
  if (size == 0) return VerifyOutcome{false, VerifyStep::kNoContent, kErrorInvalidData, 0};
  if (!ContentMatchesSignedDigest(api, message, std::span(buffer.data(), size))) {
    return Fail(api, VerifyStep::kContentDigest);
  }
  if (!api.OpenMessageStore(message)) return Fail(api, VerifyStep::kStore);
  if (!api.CreateCertificate(anchor, certs.anchor)) return Fail(api, VerifyStep::kAnchor);

  int counter = kChainWalkLimit;
  bool ended_at_top = false;
  for (;;) {
    --counter;
    SignatureApi::Cert issuer = api.FindIssuer(certs.current);
    if (!issuer || api.SameCertificate(issuer, certs.current)) {
      if (issuer) api.FreeCertificate(issuer);
      ended_at_top = true;
      break;
    }
    std::uint32_t flags = 0;
    if (!api.VerifySubject(certs.current, issuer, flags) || flags != 0) {
      const VerifyOutcome failed = Fail(api, VerifyStep::kChainLink, flags);
      api.FreeCertificate(issuer);
      return failed;
    }
    // Only a certification authority issues certificates; the signer itself need not be one.
    if (!api.IsCertificationAuthority(issuer)) {
      const VerifyOutcome failed = Fail(api, VerifyStep::kIssuerNotCa);
      api.FreeCertificate(issuer);
      return failed;
    }
    api.FreeCertificate(certs.current);
    certs.current = issuer;
    if (counter == 0) break;  // left as if the counter were still positive
  }
  if (ended_at_top && counter == 0) return Fail(api, VerifyStep::kChainTooLong);

  std::uint32_t flags = 0;
  if (!api.VerifySubject(certs.current, certs.anchor, flags) || flags != 0) {
    return Fail(api, VerifyStep::kNotAnchored, flags);
  }
  content.assign(reinterpret_cast<const char*>(buffer.data()), size);
  return VerifyOutcome{true, VerifyStep::kNone, 0, 0};
}

const char* DescribeVerifyStep(VerifyStep step) {
  switch (step) {
    case VerifyStep::kNone: return "verified";
    case VerifyStep::kLibrary: return "crypt32.dll or one of its entry points could not be loaded";
    case VerifyStep::kSignature: return "not a signed message, or its signature does not verify";
    case VerifyStep::kStore: return "the message's certificates could not be read";
    case VerifyStep::kAnchor: return "the trust anchor certificate could not be read";
    case VerifyStep::kChainLink:
      return "a certificate in the chain is not validly signed by its issuer or is outside its "
             "validity period";
    case VerifyStep::kChainTooLong: return "the certificate chain is too long";
    case VerifyStep::kNotAnchored:
      return "the chain does not end at the trust anchor (or the topmost certificate is outside "
             "its validity period)";
    case VerifyStep::kIssuerNotCa:
      return "a certificate that issues another in the chain is not a certification authority";
    case VerifyStep::kContentDigest:
      return "the content does not match the digest its signature covers";
    case VerifyStep::kNoContent:
      return "the message carries no content of its own (a detached signature)";
  }
  return "unknown";
}

}  // namespace brivo::update
