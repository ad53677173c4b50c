// A stop during an HTTPS request of the check, over the WinHTTP adapter's fake: the stopping
// side closes the request handle in flight, which ends the call blocked on it, and every handle
// is closed exactly once whichever side closes it. Through a fake because Wine's WinHTTP (8.0)
// does not end a blocked synchronous call when its handle is closed: there the call returns
// only when the server answers (measured: still blocked after 100 s), so the service tests
// under Wine can see the handle closed only through what follows the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "shared/winhttp/testing/fake_winhttp_api.h"
#include "update/core/stop_watch.h"
#include "update/core/testing/fakes.h"
#include "update/win/request_cancel_win.h"
#include "update/win/update_adapters_win.h"

namespace brivo::update::win {
namespace {

using namespace std::chrono_literals;
using brivo::winhttp::FakeWinHttpApi;
using brivo::winhttp::Step;
using update::testing::RecordingLog;

// ReceiveResponse blocks as it does while a server holds its answer, until the request handle
// is closed (then it fails, as WinHTTP's call does) or a bound passes (then the answer comes).
class HoldingWinHttpApi : public FakeWinHttpApi {
 public:
  static constexpr auto kHold = 10s;

  BOOL ReceiveResponse(HINTERNET request) override {
    {
      std::unique_lock<std::mutex> guard(lock_);
      blocked_ = true;
      changed_.notify_all();
      const bool closed =
          changed_.wait_for(guard, kHold, [&] { return closed_.count(request) > 0; });
      blocked_ = false;
      if (closed) {
        ended_by_close = true;
        ::SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
        return FALSE;
      }
    }
    return FakeWinHttpApi::ReceiveResponse(request);
  }
  BOOL CloseHandle(HINTERNET handle) override {
    std::lock_guard<std::mutex> guard(lock_);
    closed_.insert(handle);
    closes.push_back(handle);
    changed_.notify_all();
    return FakeWinHttpApi::CloseHandle(handle);
  }
  bool WaitUntilBlocked() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kHold, [&] { return blocked_; });
  }
  int Closes(HINTERNET handle) const {
    int n = 0;
    for (HINTERNET h : closes) n += h == handle ? 1 : 0;
    return n;
  }

  std::atomic<bool> ended_by_close{false};
  std::vector<HINTERNET> closes;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<HINTERNET> closed_;
  bool blocked_ = false;
};

// Records the request handle each request opened.
class RecordingHoldingApi : public HoldingWinHttpApi {
 public:
  HINTERNET OpenRequest(HINTERNET c, const wchar_t* v, const wchar_t* p, DWORD f) override {
    HINTERNET h = HoldingWinHttpApi::OpenRequest(c, v, p, f);
    opened.push_back(h);
    return h;
  }
  std::vector<HINTERNET> opened;
};

class RaisableStop final : public StopSignal {
 public:
  bool StopRequested() const override { return raised.load(); }
  std::atomic<bool> raised{false};
};

TEST(RequestCanceller, AStopClosesTheRequestInFlightOnceAndTheFetchEndsAtOnce) {
  RecordingHoldingApi api;
  RecordingLog rec;
  rec.log.SetVerbose(true);
  RaisableStop stop;
  RequestCanceller canceller(api);
  WinHttpsRequestFactory factory(api, &canceller);
  HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
  bool fetched = true;
  {
    StopWatch watch(stop, [&] { canceller.Cancel(); }, 5ms);
    std::thread check([&] {
      std::string text;
      fetched = fetcher.FetchDocument("/pub/x/version.xml", text);
    });
    ASSERT_TRUE(api.WaitUntilBlocked());
    stop.raised = true;
    check.join();
  }
  EXPECT_FALSE(fetched);
  EXPECT_TRUE(api.ended_by_close) << "the held request was not ended by the stop";
  ASSERT_EQ(api.opened.size(), 1u);
  EXPECT_EQ(api.Closes(api.opened[0]), 1);
  EXPECT_EQ(api.bad_closes, 0);
  EXPECT_EQ(api.OpenHandles(), 0);
  EXPECT_EQ(api.Count(Step::kQueryDataAvailable), 0);
  const auto e = rec.Entries();
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2], "[warning] 1407 12017");
  EXPECT_EQ(e.back(), "[warning] 1408");
}

TEST(RequestCanceller, ARequestOpenedAfterTheStopIsClosedAtOnceAndNeverSent) {
  RecordingHoldingApi api;
  RecordingLog rec;
  rec.log.SetVerbose(true);
  RequestCanceller canceller(api);
  canceller.Cancel();
  WinHttpsRequestFactory factory(api, &canceller);
  HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
  std::string text;
  EXPECT_FALSE(fetcher.FetchDocument("/pub/x/version.xml", text));
  EXPECT_EQ(api.Count(Step::kSendRequest), 0);
  ASSERT_EQ(api.opened.size(), 1u);
  EXPECT_EQ(api.Closes(api.opened[0]), 1);
  EXPECT_EQ(api.bad_closes, 0);
  EXPECT_EQ(api.OpenHandles(), 0);
  const auto e = rec.Entries();
  EXPECT_NE(std::find(e.begin(), e.end(), "[warning] 1402 12017"), e.end());
}

TEST(RequestCanceller, ARequestDoneBeforeTheStopClosesItsOwnHandleAndTheStopClosesNothing) {
  FakeWinHttpApi api;
  api.default_response.chunks = {"<version/>"};
  RecordingLog rec;
  RequestCanceller canceller(api);
  WinHttpsRequestFactory factory(api, &canceller);
  HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
  std::string text;
  ASSERT_TRUE(fetcher.FetchDocument("/pub/x/version.xml", text));
  EXPECT_EQ(text, "<version/>");
  EXPECT_EQ(api.OpenHandles(), 0);
  const int closes = api.Count(Step::kCloseHandle);
  EXPECT_EQ(closes, 3);  // request, connection, session
  canceller.Cancel();
  EXPECT_EQ(api.Count(Step::kCloseHandle), closes);
  EXPECT_EQ(api.bad_closes, 0);
}

// The fake is not made for threads: every call under one lock, as the real WinHTTP is safe to
// call from two threads.
class SerializedWinHttpApi : public FakeWinHttpApi {
 public:
  HINTERNET Open(const wchar_t* a) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::Open(a);
  }
  HINTERNET Connect(HINTERNET s, const wchar_t* h, INTERNET_PORT p) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::Connect(s, h, p);
  }
  HINTERNET OpenRequest(HINTERNET c, const wchar_t* v, const wchar_t* p, DWORD f) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::OpenRequest(c, v, p, f);
  }
  BOOL SendRequest(HINTERNET r, const wchar_t* h, const void* b, DWORD n) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::SendRequest(r, h, b, n);
  }
  BOOL ReceiveResponse(HINTERNET r) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::ReceiveResponse(r);
  }
  BOOL QueryStatusCode(HINTERNET r, DWORD* s) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::QueryStatusCode(r, s);
  }
  BOOL QueryDataAvailable(HINTERNET r, DWORD* n) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::QueryDataAvailable(r, n);
  }
  BOOL ReadData(HINTERNET r, void* b, DWORD size, DWORD* n) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::ReadData(r, b, size, n);
  }
  BOOL CloseHandle(HINTERNET h) override {
    std::lock_guard<std::mutex> g(lock_);
    return FakeWinHttpApi::CloseHandle(h);
  }

 private:
  std::mutex lock_;
};

// The stop and the requests' own closes race at every point of a series of requests: each
// handle is closed once, by one side or the other, and none stays open.
TEST(RequestCanceller, AStopRacingTheRequestsOwnClosesClosesEachHandleOnce) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    SerializedWinHttpApi api;
    api.default_response.chunks = {"<version>", "</version>"};
    RequestCanceller canceller(api);
    WinHttpsRequestFactory factory(api, &canceller);
    RecordingLog rec;
    HttpsDocumentFetcher fetcher(factory, "updates.test", rec.log);
    std::atomic<bool> go{false};
    std::thread check([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 4; ++i) {
        std::string text;
        fetcher.FetchDocument("/pub/x/version.xml", text);
      }
    });
    go = true;
    for (int spin = 0; spin < round * 10; ++spin) std::this_thread::yield();
    canceller.Cancel();
    check.join();
    EXPECT_EQ(api.bad_closes, 0);
    EXPECT_EQ(api.OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace brivo::update::win
