// VerifySignedPackage with the real crypt32 (under Wine here) against packages signed by the
// test PKI over the stub installer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "update/win/signature_api_win.h"
#include "update/win/test_pki.h"
#include "update/win/test_support.h"

namespace brivo::update::win {
namespace {

using testing::ReadFileBytes;
using testing::TestPkiFile;

std::span<const unsigned char> Bytes(const std::string& s) {
  return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

VerifyOutcome VerifyFile(const char* name, std::string& content,
                         std::span<const unsigned char> anchor = TestTrustAnchor()) {
  const std::string package = ReadFileBytes(TestPkiFile(name));
  return VerifySignedPackage(Bytes(package), content, anchor);
}

TEST(VerifySignedPackageWin, AGoodPackageGivesTheInstallerBytes) {
  const std::string expected = ReadFileBytes(TestPkiFile("content.bin"));
  ASSERT_GT(expected.size(), 1000u);
  for (const char* name : {"good.p7", "noattr.p7", "direct.p7"}) {
    SCOPED_TRACE(name);
    std::string content;
    const VerifyOutcome r = VerifyFile(name, content);
    EXPECT_TRUE(r.ok) << DescribeVerifyStep(r.step) << " error " << r.system_error;
    EXPECT_EQ(content, expected);
  }
}

TEST(VerifySignedPackageWin, RefusedPackagesGiveNoContent) {
  using Steps = std::vector<VerifyStep>;
  struct Case {
    const char* name;
    Steps steps;  // the steps that may refuse it: where Windows and Wine differ, either
  };
  const Case cases[] = {
      {"otherroot.p7", {VerifyStep::kNotAnchored}},
      {"expired.p7", {VerifyStep::kChainLink}},
      // Wine's crypt32 accepts a changed content byte when the signature carries signed
      // attributes; signed without them the change is caught, as Windows catches both.
      {"tampered.p7", {VerifyStep::kSignature}},
      // With signed attributes, Windows' crypt32 refuses the changed byte itself; Wine's lets
      // it through and the comparison of the content's digest with the signed messageDigest
      // catches it. Refused either way, and nothing is handed out.
      {"tamperedattr.p7", {VerifyStep::kSignature, VerifyStep::kContentDigest}},
      // Issued by an intermediate that is not a CA (CA:FALSE), whose own link verifies.
      {"notca.p7", {VerifyStep::kIssuerNotCa}},
      {"errorpage.p7", {VerifyStep::kSignature}},
      {"empty.p7", {VerifyStep::kSignature}},
      // Without the intermediate in the message the leaf itself must be signed by the root.
      {"nointer.p7", {VerifyStep::kNotAnchored}},
      // Detached signatures carry no installer. Windows' crypt32 accepts them with no content
      // (refused then as kNoContent, shown through the fake in the core's tests); Wine's may
      // refuse them at the signature or, with signed attributes, at the content's digest.
      {"detached.p7", {VerifyStep::kSignature, VerifyStep::kContentDigest, VerifyStep::kNoContent}},
      {"detachednoattr.p7", {VerifyStep::kSignature, VerifyStep::kNoContent}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = "stale";
    const VerifyOutcome r = VerifyFile(c.name, content);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::find(c.steps.begin(), c.steps.end(), r.step), c.steps.end())
        << DescribeVerifyStep(r.step);
    EXPECT_TRUE(content.empty());
  }
}

TEST(VerifySignedPackageWin, OnlyTheAnchorOfTheBuildCounts) {
  std::string content;
  // The other root's own package verifies against the other root, and not against ours.
  EXPECT_TRUE(VerifyFile("otherroot.p7", content, OtherTrustAnchor()).ok);
  EXPECT_FALSE(VerifyFile("good.p7", content, OtherTrustAnchor()).ok);
  // The shipped placeholder anchor refuses the test packages.
  EXPECT_FALSE(VerifyFile("good.p7", content, TrustAnchor()).ok);
}

// The second content check reads the signed attributes itself, independent of the signature
// check: good.p7 and tamperedattr.p7 both carry the SHA-256 of the original installer (only the
// content inside tamperedattr.p7 was changed); noattr.p7 has no signed attributes.
TEST(VerifySignedPackageWin, TheSignedDigestIsReadAndComparedByItself) {
  const std::string content = ReadFileBytes(TestPkiFile("content.bin"));
  Crypt32SignatureApi api;
  ASSERT_TRUE(api.Load());
  std::string digest;
  ASSERT_TRUE(api.Sha256(Bytes(content), digest));
  EXPECT_EQ(digest.size(), 32u);
  struct Case {
    const char* name;
    bool has_attributes;
    bool matches;
  };
  for (const Case& c : {Case{"good.p7", true, true}, Case{"tamperedattr.p7", true, true},
                        Case{"noattr.p7", false, false}}) {
    SCOPED_TRACE(c.name);
    const std::string package = ReadFileBytes(TestPkiFile(c.name));
    SignedDigest signed_digest;
    ASSERT_TRUE(api.ReadSignedDigest(Bytes(package), signed_digest));
    EXPECT_EQ(signed_digest.has_signed_attributes, c.has_attributes);
    EXPECT_EQ(signed_digest.message_digest == digest, c.matches);
    if (c.has_attributes) {
      EXPECT_EQ(signed_digest.digest_algorithm, kSha256Oid);
    }
  }
}

// A release build may name its anchor as PEM or DER: both embed the certificate itself.
TEST(VerifySignedPackageWin, APemAndADerAnchorBothVerifyAGoodPackage) {
  const std::span<const unsigned char> pem = TestTrustAnchorFromPem();
  const std::span<const unsigned char> der = TestTrustAnchor();
  EXPECT_TRUE(std::equal(pem.begin(), pem.end(), der.begin(), der.end()));
  for (const auto anchor : {pem, der}) {
    std::string content;
    const VerifyOutcome r = VerifyFile("good.p7", content, anchor);
    EXPECT_TRUE(r.ok) << DescribeVerifyStep(r.step);
    EXPECT_FALSE(content.empty());
  }
}

TEST(VerifySignedPackageWin, Crypt32ComesFromTheSystemFolder) {
  const std::wstring path = SystemLibrary::ResolvePath(L"crypt32.dll");
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find(L"\\crypt32.dll"), std::wstring::npos);
  EXPECT_NE(path.find(L':'), std::wstring::npos);  // a full path, never a bare name
}

}  // namespace
}  // namespace brivo::update::win
