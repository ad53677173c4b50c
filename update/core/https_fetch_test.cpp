/*
 * Drives HttpsDocumentFetcher over a scripted fake request and checks the log entries written for
 * each failing step, how body chunks are joined, and the byte bound on the body, for both the
 * current-major fetch and other documents.
 */
#include "update/core/https_fetch.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "update/core/testing/fake_https.h"
#include "update/core/testing/fakes.h"

namespace brivo::update {
namespace {

using testing::FakeHttpsFactory;
using testing::RecordingLog;
using ::testing::ElementsAreArray;

constexpr char kPath[] = "/pub/brivoplayer/update/current/sau/32/xml/version.xml";

struct CascadeCase {
  const char* fail_step;
  std::vector<std::string> document;      // entries of FetchDocument
  std::vector<std::string> current_major;  // entries of the current-major fetch
};

// Failing one step writes that step's warning and one for each later step up to receive, all with
// the same error 5; the info entry before the request is written whatever happened. Only
// FetchDocument adds the bare no-response entry, so the current-major lists end one entry sooner.
TEST(HttpsFetch, AFailedStepWritesItsEntryAndEveryLaterStepsDownToReceive) {
  const std::string before = std::string("[info] 1630 ") + kPath;
  const std::string before_cm = "[info] 1631 " + std::string(kCurrentMajorPath);
  const CascadeCase cases[] = {
      {"open",
       {"[warning] 1400 5", "[warning] 1401 5", before, "[warning] 1402 5", "[warning] 1403 5",
        "[warning] 1407 5", "[warning] 1408"},
       {"[warning] 1467 5", "[warning] 1468 5", before_cm, "[warning] 1469 5",
        "[warning] 1470 5", "[warning] 1474 5"}},
      {"connect",
       {"[warning] 1401 5", before, "[warning] 1402 5", "[warning] 1403 5", "[warning] 1407 5",
        "[warning] 1408"},
       {"[warning] 1468 5", before_cm, "[warning] 1469 5", "[warning] 1470 5",
        "[warning] 1474 5"}},
      {"request",
       {before, "[warning] 1402 5", "[warning] 1403 5", "[warning] 1407 5", "[warning] 1408"},
       {before_cm, "[warning] 1469 5", "[warning] 1470 5", "[warning] 1474 5"}},
      {"send", {before, "[warning] 1403 5", "[warning] 1407 5", "[warning] 1408"},
       {before_cm, "[warning] 1470 5", "[warning] 1474 5"}},
      {"receive", {before, "[warning] 1407 5", "[warning] 1408"},
       {before_cm, "[warning] 1474 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_step);
    for (bool current_major : {false, true}) {
      RecordingLog rec;
      rec.log.SetVerbose(true);
      FakeHttpsFactory factory;
      factory.script.fail_step = c.fail_step;
      factory.script.error = 5;
      HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
      std::string text = "kept";
      const bool ok =
          current_major ? fetcher.FetchCurrentMajor(text) : fetcher.FetchDocument(kPath, text);
      EXPECT_FALSE(ok);
      // No body is read after a failed step, so text is neither appended to nor cleared.
      EXPECT_EQ(text, "kept");
      EXPECT_THAT(rec.Entries(),
                  ElementsAreArray(current_major ? c.current_major : c.document));
      // The test expects the request's last recorded call to be close even after a failed step.
      EXPECT_EQ(factory.script.calls.back(), "close");
    }
  }
}

TEST(HttpsFetch, BodyChunksAppendUpToTheirFirstNulAndReadFailuresGoOn) {
  RecordingLog rec;
  rec.log.SetVerbose(true);
  FakeHttpsFactory factory;
  // The second chunk contributes only ab, its text ending at the NUL; the third, whose read is
  // made to fail, contributes nothing and the loop goes on to the fourth, so a failed read still
  // counts as a response.
  factory.script.chunks = {"<version>", std::string("ab\0cd", 5), "lost", "</version>"};
  factory.script.fail_read_at = 2;
  factory.script.error = 12002;
  HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
  std::string text;
  EXPECT_TRUE(fetcher.FetchDocument(kPath, text));
  EXPECT_EQ(text, "<version>ab</version>");
  EXPECT_THAT(rec.Entries(), ElementsAreArray({std::string("[info] 1630 ") + kPath,
                                               std::string("[warning] 1406 12002")}));
  // The user agent, host and path given to the request are the fetcher's constant, its host and
  // the requested path.
  EXPECT_EQ(factory.script.user_agent, "Get Brivo Player version xml/1.0");
  EXPECT_EQ(factory.script.host, "updates.test");
  EXPECT_EQ(factory.script.path, kPath);
}

TEST(HttpsFetch, AFailedQueryEndsTheBodyButTheResponseCounts) {
  RecordingLog rec;
  rec.log.SetVerbose(true);
  FakeHttpsFactory factory;
  factory.script.chunks = {"<a/>", "<b/>"};
  // The second query fails, so the body ends after <a/> but the fetch still returns true.
  factory.script.fail_query_at = 1;
  factory.script.error = 12030;
  HttpsDocumentFetcher fetcher(factory, "h", rec.log);
  std::string text;
  EXPECT_TRUE(fetcher.FetchCurrentMajor(text));
  EXPECT_EQ(text, "<a/>");
  EXPECT_EQ(rec.Entries().back(), "[warning] 1471 12030");
}

TEST(HttpsFetch, ABodyBeyondTheBoundIsAFailedReadAndNoResponse) {
  // An endless body (as a hostile server or proxy sends it) stops at the bound, for both kinds
  // of fetch, whether its bytes grow the text or not: NUL bytes end each chunk's text, and a
  // bound on the text kept would read a body of them for ever. A body of exactly the bound is
  // read whole.
  struct Case {
    bool current_major;
    char fill;
    std::vector<std::string> tail;
  };
  // Both fills are cut: after the 9-byte first chunk and 511 chunks of 8192, 4186121 bytes are
  // counted, and one more would make 4194313, above the 4194304 bound.
  for (const Case& c : {Case{false, 'x', {"[warning] 1406 223", "[warning] 1408"}},
                        Case{true, 'x', {"[warning] 1472 223"}},
                        Case{false, '\0', {"[warning] 1406 223", "[warning] 1408"}},
                        Case{true, '\0', {"[warning] 1472 223"}}}) {
    SCOPED_TRACE(::testing::Message() << c.current_major << " fill " << int{c.fill});
    RecordingLog rec;
    rec.log.SetVerbose(true);
    FakeHttpsFactory factory;
    factory.script.chunks = {"<version>"};
    factory.script.endless_chunk = 8192;
    factory.script.endless_fill = c.fill;
    HttpsDocumentFetcher fetcher(factory, "h", rec.log);
    std::string text;
    EXPECT_FALSE(c.current_major ? fetcher.FetchCurrentMajor(text)
                                 : fetcher.FetchDocument(kPath, text));
    // Whatever was appended before the bound is discarded.
    EXPECT_TRUE(text.empty());
    EXPECT_LE(factory.script.endless_served, kMaxManifestBytes);
    const auto entries = rec.Entries();
    ASSERT_GE(entries.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(entries.end() - c.tail.size(), entries.end()), c.tail);
  }

  RecordingLog rec;
  FakeHttpsFactory factory;
  // The last chunk's 1 byte equals what remains of the bound, which is not more than it, so the
  // body is read to exactly kMaxManifestBytes.
  factory.script.chunks = {std::string(kMaxManifestBytes - 1, 'a'), "b"};
  HttpsDocumentFetcher fetcher(factory, "h", rec.log);
  std::string text;
  EXPECT_TRUE(fetcher.FetchDocument(kPath, text));
  EXPECT_EQ(text.size(), kMaxManifestBytes);
}

}  // namespace
}  // namespace brivo::update
