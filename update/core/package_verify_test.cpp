#include "update/core/package_verify.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace brivo::update {
namespace {

const unsigned char kMessage[] = {'M', 'Z', 0, 1, 2};

// Certificates are small numbers; the message carries `store`, each certificate names its
// issuer, and a link verifies unless listed in `bad_links`. Every handle handed out is
// counted so a test can see that all of them were freed.
class FakeSignatureApi : public SignatureApi {
 public:
  std::string fail;  // "load", "size", "verify", "store", "anchor"
  int signer = 1;
  int anchor_id = 100;
  std::map<int, int> issuer_of;  // subject -> issuer (itself for a root)
  std::set<int> store;
  std::map<std::pair<int, int>, std::uint32_t> bad_links;  // (subject, issuer) -> flags
  std::vector<std::pair<int, int>> verified;
  // Certificates without CA=true; the signer is not one, and is never asked.
  std::set<int> not_ca = {1};
  std::vector<int> asked_ca;
  // The signed attributes: by default they carry the digest of the content (the message here).
  bool read_digest_fails = false;
  SignedDigest signed_digest{true, kSha256Oid, Digest(std::string(kMessage, kMessage + 5))};
  int live = 0;

  static std::string Digest(const std::string& data) { return "sha256(" + data + ")"; }

  // A detached signature: the message functions accept it, with no content, as Windows does.
  bool detached = false;

  std::uint32_t LastError() const override { return error_; }
  bool Load() override { return Ok("load"); }
  bool VerifySignatureSize(std::span<const unsigned char> m, std::uint32_t& size) override {
    size = detached ? 0 : static_cast<std::uint32_t>(m.size());
    return Ok("size");
  }
  bool VerifySignature(std::span<const unsigned char> m, unsigned char* content,
                       std::uint32_t& size, Cert& cert) override {
    if (!Ok("verify")) return false;
    size = 0;
    if (!detached) {
      std::copy(m.begin(), m.end(), content);
      size = static_cast<std::uint32_t>(m.size());
    }
    cert = New(signer);
    return true;
  }
  bool OpenMessageStore(std::span<const unsigned char>) override { return Ok("store"); }
  bool CreateCertificate(std::span<const unsigned char>, Cert& cert) override {
    if (!Ok("anchor")) return false;
    cert = New(anchor_id);
    return true;
  }
  Cert FindIssuer(Cert subject) override {
    auto it = issuer_of.find(Id(subject));
    if (it == issuer_of.end() || !store.count(it->second)) return nullptr;
    return New(it->second);
  }
  bool SameCertificate(Cert a, Cert b) override { return Id(a) == Id(b); }
  bool VerifySubject(Cert subject, Cert issuer, std::uint32_t& flags) override {
    verified.emplace_back(Id(subject), Id(issuer));
    flags = 0;
    const int s = Id(subject);
    const int i = Id(issuer);
    if (auto it = bad_links.find({s, i}); it != bad_links.end()) {
      flags = it->second;
    } else if (i == anchor_id) {
      // Only certificates the anchor issued verify against it.
      if (issuer_of.count(s) == 0 || issuer_of[s] != anchor_id) flags = 1;
    } else if (issuer_of.count(s) == 0 || issuer_of[s] != i) {
      flags = 1;
    }
    return true;
  }
  void FreeCertificate(Cert cert) override {
    --live;
    delete static_cast<const int*>(cert);
  }
  bool IsCertificationAuthority(Cert cert) override {
    asked_ca.push_back(Id(cert));
    return not_ca.count(Id(cert)) == 0;
  }
  bool ReadSignedDigest(std::span<const unsigned char>, SignedDigest& out) override {
    if (read_digest_fails) return false;
    out = signed_digest;
    return true;
  }
  bool Sha256(std::span<const unsigned char> data, std::string& digest) override {
    digest = Digest(std::string(data.begin(), data.end()));
    return true;
  }

 private:
  bool Ok(const std::string& step) {
    if (fail == step) {
      error_ = 0x80091004u;
      return false;
    }
    return true;
  }
  Cert New(int id) {
    ++live;
    return new int(id);
  }
  static int Id(Cert c) { return *static_cast<const int*>(c); }
  std::uint32_t error_ = 0;
};

const unsigned char kAnchor[] = {0x30};

VerifyOutcome Verify(FakeSignatureApi& api, std::string& content) {
  return VerifySignedPackageWith(api, kAnchor, kMessage, content);
}

// signer 1 <- intermediate 2 <- anchor 100 (as included in the message, self-signed).
FakeSignatureApi GoodChain() {
  FakeSignatureApi api;
  api.issuer_of = {{1, 2}, {2, 100}, {100, 100}};
  api.store = {1, 2, 100};
  return api;
}

TEST(VerifySignedPackage, AGoodChainGivesTheContentAndFreesEveryCertificate) {
  FakeSignatureApi api = GoodChain();
  std::string content;
  const VerifyOutcome r = Verify(api, content);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(content, std::string("MZ\0\1\2", 5));
  const std::vector<std::pair<int, int>> walk = {{1, 2}, {2, 100}, {100, 100}};
  EXPECT_EQ(api.verified, walk);  // the last check is the topmost one against the anchor
  const std::vector<int> issuers = {2, 100};
  EXPECT_EQ(api.asked_ca, issuers);  // every issuer in the chain, never the signer
  EXPECT_EQ(api.live, 0);
}

TEST(VerifySignedPackage, AnIssuerWithoutCaIsRefused) {
  for (int issuer : {2, 100}) {
    SCOPED_TRACE(issuer);
    FakeSignatureApi api = GoodChain();
    api.not_ca.insert(issuer);
    std::string content = "stale";
    const VerifyOutcome r = Verify(api, content);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.step, VerifyStep::kIssuerNotCa);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(api.live, 0);
  }
}

// The content is compared with the signed messageDigest whatever the message functions said.
TEST(VerifySignedPackage, TheContentMustMatchTheSignedDigest) {
  const std::string good = FakeSignatureApi::Digest(std::string(kMessage, kMessage + 5));
  struct Case {
    const char* name;
    bool read_fails;
    SignedDigest attributes;
    bool ok;
  };
  const Case cases[] = {
      {"matching digest", false, {true, kSha256Oid, good}, true},
      {"no signed attributes", false, {false, "", ""}, true},
      {"content changed", false, {true, kSha256Oid, FakeSignatureApi::Digest("MZ")}, false},
      {"digest missing", false, {true, kSha256Oid, ""}, false},
      {"other algorithm", false, {true, "1.3.14.3.2.26", good}, false},
      {"attributes unreadable", true, {true, kSha256Oid, good}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignatureApi api = GoodChain();
    api.read_digest_fails = c.read_fails;
    api.signed_digest = c.attributes;
    std::string content = "stale";
    const VerifyOutcome r = Verify(api, content);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.step, VerifyStep::kContentDigest);
      EXPECT_TRUE(content.empty());
    }
    EXPECT_EQ(api.live, 0);
  }
}

TEST(VerifySignedPackage, WithoutTheIntermediateTheSignerMustBeSignedByTheAnchor) {
  FakeSignatureApi api = GoodChain();
  api.store = {1};
  std::string content;
  VerifyOutcome r = Verify(api, content);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.step, VerifyStep::kNotAnchored);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(api.live, 0);

  api.issuer_of = {{1, 100}};
  r = Verify(api, content);
  EXPECT_TRUE(r.ok);
}

TEST(VerifySignedPackage, FailuresTable) {
  struct Case {
    const char* name;
    std::string fail;
    std::map<std::pair<int, int>, std::uint32_t> bad;
    VerifyStep step;
    bool detached = false;
  };
  const Case cases[] = {
      {"library", "load", {}, VerifyStep::kLibrary},
      {"signature size", "size", {}, VerifyStep::kSignature},
      {"signature", "verify", {}, VerifyStep::kSignature},
      {"store", "store", {}, VerifyStep::kStore},
      {"anchor", "anchor", {}, VerifyStep::kAnchor},
      {"expired signer", "", {{{1, 2}, 2}}, VerifyStep::kChainLink},
      {"bad intermediate", "", {{{2, 100}, 1}}, VerifyStep::kChainLink},
      // Accepted by the message functions with no content and no signed attributes, under a
      // good chain: only the missing content refuses it.
      {"detached signature", "", {}, VerifyStep::kNoContent, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignatureApi api = GoodChain();
    api.fail = c.fail;
    api.bad_links = c.bad;
    api.detached = c.detached;
    if (c.detached) api.signed_digest = SignedDigest{};
    std::string content = "stale";
    const VerifyOutcome r = Verify(api, content);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.step, c.step);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(api.live, 0);
  }
}

TEST(VerifySignedPackage, OtherRootIsRefused) {
  FakeSignatureApi api;
  api.issuer_of = {{1, 2}, {2, 3}, {3, 3}};
  api.store = {1, 2, 3};
  std::string content;
  const VerifyOutcome r = Verify(api, content);
  EXPECT_EQ(r.step, VerifyStep::kNotAnchored);
}

// A chain of n certificates above the signer, the last issued by the anchor.
FakeSignatureApi LongChain(int n) {
  FakeSignatureApi api;
  for (int i = 1; i <= n; ++i) api.issuer_of[i] = i + 1;
  api.issuer_of[n + 1] = 100;
  for (int i = 1; i <= n + 1; ++i) api.store.insert(i);
  return api;
}

TEST(VerifySignedPackage, TheWalkStopsAfterThirtyTwoSteps) {
  std::string content;
  // 30 links walked, the 31st search finds nothing: the top is checked against the anchor.
  FakeSignatureApi thirty = LongChain(30);
  EXPECT_TRUE(Verify(thirty, content).ok);
  // 31 links walked, then the 32nd search finds no issuer with the counter at 0: refused.
  FakeSignatureApi thirty_one = LongChain(31);
  const VerifyOutcome too_long = Verify(thirty_one, content);
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.step, VerifyStep::kChainTooLong);
  EXPECT_EQ(thirty_one.live, 0);
  // With 32 links the walk leaves after the 32nd as if the counter were still positive, and
  // the certificate it reached is checked against the anchor.
  FakeSignatureApi thirty_two = LongChain(32);
  EXPECT_TRUE(Verify(thirty_two, content).ok);
  EXPECT_EQ(thirty_two.verified.size(), 33u);
  FakeSignatureApi longer = LongChain(40);
  const VerifyOutcome r = Verify(longer, content);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.step, VerifyStep::kNotAnchored);
  EXPECT_EQ(longer.live, 0);
}

}  // namespace
}  // namespace brivo::update
