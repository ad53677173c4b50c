/*
 * Checks HashFileWith against ScriptedSteps, a fake system side that records each step's name in
 * calls and fails the steps named in failing with the number in errors. The cases cover the normal
 * chunked read, the code and error of every failing step, the keyset retry, the redirection window
 * around the open, an empty file, a file that shrinks while read, and the single warning
 * DigestOrWarn writes.
 */
#include "update/core/file_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

// Scripted system side: each named step can be made to fail with its own error number.
class ScriptedSteps : public DigestSteps {
 public:
  // 2500 bytes read in 1024-byte chunks give 1024, 1024 and 452.
  std::string content = std::string(2500, 'x');
  std::set<std::string> failing;
  std::map<std::string, std::uint32_t> errors;
  bool has_redirection = true;
  bool context_failed_with_bad_keyset = false;
  // npos means no limit; a smaller value makes Read return 0 bytes once offset reaches it, while
  // FileSize still reports content.size().
  std::size_t shrink_to = std::string::npos;  // bytes actually readable
  std::vector<std::string> calls;
  std::vector<std::size_t> chunks;
  bool file_open = false;
  bool has_context = false;
  std::uint32_t last_error = 0;

  std::uint32_t LastError() const override { return last_error; }
  bool Step(const std::string& name) {
    calls.push_back(name);
    if (failing.count(name)) {
      // Without a scripted number the error is 1000 plus the call count, so each failing call gets
      // its own number.
      last_error = errors.count(name) ? errors[name] : 1000 + static_cast<std::uint32_t>(calls.size());
      return false;
    }
    return true;
  }
  bool LoadHashEntryPoints() override { return Step("load"); }
  bool HasRedirectionEntryPoints() const override { return has_redirection; }
  bool AcquireContext(bool new_keyset) override {
    has_context = Step(new_keyset ? "acquire-new" : "acquire");
    return has_context;
  }
  // Without a context this fails without recording a call or changing last_error, so the acquire
  // error is what gets reported.
  bool CreateHash() override { return has_context && Step("create"); }
  bool DisableRedirection() override { return Step("disable"); }
  bool RevertRedirection() override { return Step("revert"); }
  bool OpenFile(std::string_view) override { return file_open = Step("open"); }
  void CloseFile() override {
    calls.push_back("close");
    file_open = false;
  }
  bool FileSize(std::uint64_t& size) override {
    size = content.size();
    return Step("size");
  }
  std::size_t offset = 0;
  bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override {
    if (!Step("read")) return false;
    const std::size_t limit = std::min(content.size(), shrink_to);
    // Clamped to zero past the limit: with shrink_to 1500 the reads give 1024, 476, then 0.
    got = std::min(capacity, limit - std::min(limit, offset));
    std::memcpy(buffer, content.data() + offset, got);
    offset += got;
    return true;
  }
  bool HashData(const unsigned char*, std::size_t size) override {
    chunks.push_back(size);
    return Step("hash");
  }
  bool HashSize(std::uint32_t& size) override {
    size = 32;
    return Step("hashsize");
  }
  bool HashValue(unsigned char* value, std::uint32_t& size) override {
    // Byte i is i*8+1, so 1, 9, 17, and so on, which is why kExpectedHex starts 01 09 11.
    for (unsigned i = 0; i < 32; ++i) value[i] = static_cast<unsigned char>(i * 8 + 1);
    size = 32;
    return Step("hashvalue");
  }
};

constexpr char kExpectedHex[] =
    "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9";

TEST(HashFileWith, DigestIsLowercaseHexOfTheHashValueIn1024ByteChunks) {
  ScriptedSteps steps;
  std::string digest = "keep";
  DigestFailure failure;
  // disable_redirection is false, so no disable step runs even though redirection entry points
  // exist.
  ASSERT_TRUE(HashFileWith(steps, "C:\\p.ocx", false, digest, failure));
  EXPECT_EQ(digest, kExpectedHex);
  EXPECT_EQ(steps.chunks, (std::vector<std::size_t>{1024, 1024, 452}));
  EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "disable"), 0);
}

struct FailureCase {
  const char* step;
  std::int32_t code;
};

// Each case fails only one step, with error 77; redirection is asked for so disable and revert are
// reached. When open fails inside the redirection window, its saved error is reported after revert
// succeeds.
TEST(HashFileWith, EveryFailingStepGivesItsCodeAndErrorAndLeavesTheBufferAlone) {
  const FailureCase cases[] = {
      {"load", kDigestEntryPointsMissing}, {"create", kDigestNoHashObject},
      {"disable", kDigestRedirectionOff},  {"open", kDigestOpenFailed},
      {"revert", kDigestRedirectionRestore}, {"size", kDigestEmptyFile},
      {"read", kDigestChunkFailed},        {"hash", kDigestChunkFailed},
      {"hashsize", kDigestNoHashSize},     {"hashvalue", kDigestNoHashValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ScriptedSteps steps;
    steps.failing = {c.step};
    steps.errors[c.step] = 77;
    std::string digest = "keep";
    DigestFailure failure;
    EXPECT_FALSE(HashFileWith(steps, "f", true, digest, failure));
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.system_error, 77u);
    EXPECT_EQ(digest, "keep");
  }
}

// Calls run load, acquire, acquire-new: a bad-keyset failure leads to one retry, and a successful
// retry lets the digest finish; when the retry fails too, its own error 5 is reported with
// kDigestNoContext.
TEST(HashFileWith, BadKeysetRetriesWithNewKeysetAndFailsWith1148WhenThatFailsToo) {
  ScriptedSteps steps;
  steps.failing = {"acquire"};
  steps.errors["acquire"] = kNteBadKeyset;
  std::string digest;
  DigestFailure failure;
  EXPECT_TRUE(HashFileWith(steps, "f", false, digest, failure));
  EXPECT_EQ(steps.calls[1], "acquire");
  EXPECT_EQ(steps.calls[2], "acquire-new");

  ScriptedSteps both;
  both.failing = {"acquire", "acquire-new"};
  both.errors = {{"acquire", kNteBadKeyset}, {"acquire-new", 5}};
  EXPECT_FALSE(HashFileWith(both, "f", false, digest, failure));
  EXPECT_EQ(failure.code, kDigestNoContext);
  EXPECT_EQ(failure.system_error, 5u);
}

// Error 87 gives no retry; CreateHash then fails and the failure still carries 87 because the fake
// leaves last_error alone.
TEST(HashFileWith, OtherContextErrorGoesOnAndFailsAtTheHashObject) {
  ScriptedSteps steps;
  steps.failing = {"acquire"};
  steps.errors["acquire"] = 87;
  std::string digest;
  DigestFailure failure;
  EXPECT_FALSE(HashFileWith(steps, "f", false, digest, failure));
  EXPECT_EQ(failure.code, kDigestNoHashObject);
  EXPECT_EQ(failure.system_error, 87u);
  EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "acquire-new"), 0);
}

TEST(HashFileWith, RedirectionIsSwitchedOffOnlyAroundTheOpening) {
  ScriptedSteps steps;
  std::string digest;
  DigestFailure failure;
  ASSERT_TRUE(HashFileWith(steps, "f", true, digest, failure));
  // Indices 3 to 5 come after load, acquire and create.
  const std::vector<std::string> head(steps.calls.begin() + 3, steps.calls.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"disable", "open", "revert"}));
}

TEST(HashFileWith, WithoutRedirectionEntryPointsTheFileIsSimplyOpened) {
  ScriptedSteps steps;
  steps.has_redirection = false;
  std::string digest;
  DigestFailure failure;
  ASSERT_TRUE(HashFileWith(steps, "f", true, digest, failure));
  EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "disable"), 0);
  EXPECT_EQ(digest, kExpectedHex);
}

TEST(HashFileWith, FailedRestoreClosesTheOpenedFile) {
  ScriptedSteps steps;
  steps.failing = {"revert"};
  std::string digest;
  DigestFailure failure;
  EXPECT_FALSE(HashFileWith(steps, "f", true, digest, failure));
  EXPECT_EQ(failure.code, kDigestRedirectionRestore);
  // The file opened with redirection off must be closed when revert fails.
  EXPECT_FALSE(steps.file_open);
}

TEST(HashFileWith, EmptyFileIs1152) {
  ScriptedSteps steps;
  steps.content.clear();
  std::string digest = "keep";
  DigestFailure failure;
  EXPECT_FALSE(HashFileWith(steps, "f", false, digest, failure));
  EXPECT_EQ(failure.code, kDigestEmptyFile);
  EXPECT_EQ(digest, "keep");
}

TEST(HashFileWith, FileThatShrinksWhileReadFailsWith1150AndEndOfFile) {
  ScriptedSteps steps;
  steps.shrink_to = 1500;
  std::string digest = "keep";
  DigestFailure failure;
  EXPECT_FALSE(HashFileWith(steps, "f", false, digest, failure));
  EXPECT_EQ(failure.code, kDigestChunkFailed);
  EXPECT_EQ(failure.system_error, kErrorHandleEof);
  // 1024 + 476 = 1500 bytes are hashed, then a zero-byte read comes before the reported 2500 are
  // reached.
  EXPECT_EQ(steps.chunks, (std::vector<std::size_t>{1024, 476}));
  EXPECT_EQ(digest, "keep");
}

TEST(DigestOrWarn, FailureIsOneWarningWithCodeAndError) {
  testing::RecordingLog r;
  r.log.SetVerbose(true);
  testing::FakeHasher hasher;
  hasher.failure = {1151, 3};
  // A failed digest gives an empty string and one warning of code and error.
  EXPECT_EQ(DigestOrWarn(hasher, r.log, "C:\\missing.ocx", false), "");
  EXPECT_EQ(r.Entries(), (std::vector<std::string>{"[warning] 1151 3"}));

  hasher.digests["C:\\p.ocx"] = kExpectedHex;
  EXPECT_EQ(DigestOrWarn(hasher, r.log, "C:\\p.ocx", true), kExpectedHex);
  // The path and the redirection flag reach the hasher unchanged.
  EXPECT_EQ(hasher.requests.back(), (std::pair<std::string, bool>{"C:\\p.ocx", true}));
}

}  // namespace
}  // namespace brivo::update
