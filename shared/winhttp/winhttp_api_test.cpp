/*
 * Tests for InternetHandle, the fake adapter and one real WinHTTP exchange. The InternetHandle
 * tests check that a handle is closed exactly once through its adapter however it is moved, and
 * that a null handle is never closed. The FakeWinHttpApi tests pin behaviour other tests rely on:
 * recording a request, serving a response body over several reads, failing one chosen call with a
 * chosen error, and refusing calls out of order. The last test runs the real adapter against a
 * loopback port where nothing listens.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/winhttp/testing/fake_winhttp_api.h"
#include "shared/winhttp/winhttp_api.h"

namespace brivo::winhttp {
namespace {

TEST(InternetHandle, ClosesOnceThroughItsAdapter) {
  FakeWinHttpApi api;
  {
    InternetHandle session(api, api.Open(L"agent"));
    ASSERT_TRUE(session);
    // The source becomes empty, so only one owner can close the handle.
    InternetHandle moved(std::move(session));
    EXPECT_FALSE(session);
    EXPECT_EQ(api.OpenHandles(), 1);
    InternetHandle other;
    // other held nothing, so the reset inside move assignment closes nothing and one handle stays
    // open.
    other = std::move(moved);
    EXPECT_EQ(api.OpenHandles(), 1);
  }
  // At scope exit only other still owns the handle, so exactly one CloseHandle reaches the fake.
  EXPECT_EQ(api.OpenHandles(), 0);
  EXPECT_EQ(api.Count(Step::kCloseHandle), 1);
  EXPECT_EQ(api.bad_closes, 0);
}

TEST(InternetHandle, EmptyHandleClosesNothing) {
  FakeWinHttpApi api;
  { InternetHandle none(api, nullptr); }
  EXPECT_EQ(api.Count(Step::kCloseHandle), 0);
}

// The fake itself: one exchange as the clients make it, chunks read back, and a chosen failure.
TEST(FakeWinHttpApi, RecordsTheRequestAndServesChunks) {
  FakeWinHttpApi api;
  // The body is queued as the chunks "ab" and "cde", so reading it back takes several rounds.
  api.responses.push_back({201, {"ab", "cde"}});
  api.max_read = 2;
  HINTERNET s = api.Open(L"agent");
  HINTERNET c = api.Connect(s, L"host", 443);
  HINTERNET r = api.OpenRequest(c, L"POST", L"/p", WINHTTP_FLAG_SECURE);
  ASSERT_TRUE(api.SendRequest(r, L"H: v", "xy", 2));
  ASSERT_TRUE(api.ReceiveResponse(r));
  DWORD status = 0;
  ASSERT_TRUE(api.QueryStatusCode(r, &status));
  EXPECT_EQ(status, 201u);
  std::string body;
  // The guard bounds the loop at ten rounds, so a fake that never reports 0 available fails the
  // comparison instead of hanging.
  for (int guard = 0; guard < 10; ++guard) {
    DWORD available = 0;
    ASSERT_TRUE(api.QueryDataAvailable(r, &available));
    if (available == 0) break;
    char buffer[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(api.ReadData(r, buffer, available, &read));
    body.append(buffer, read);
  }
  EXPECT_EQ(body, "abcde");
  ASSERT_EQ(api.requests.size(), 1u);
  const FakeRequest& req = api.requests[0];
  EXPECT_EQ(req.user_agent, L"agent");
  EXPECT_EQ(req.host, L"host");
  EXPECT_EQ(req.port, 443);
  EXPECT_EQ(req.verb, L"POST");
  EXPECT_EQ(req.path, L"/p");
  EXPECT_EQ(req.flags, static_cast<DWORD>(WINHTTP_FLAG_SECURE));
  EXPECT_EQ(req.headers, L"H: v");
  EXPECT_EQ(req.body, "xy");
  // Handles are closed in reverse order of opening: request, connection, then session.
  for (HINTERNET h : {r, c, s}) EXPECT_TRUE(api.CloseHandle(h));
  EXPECT_EQ(api.OpenHandles(), 0);
}

TEST(FakeWinHttpApi, FailsTheChosenCallWithTheChosenError) {
  FakeWinHttpApi api;
  // As the three calls below show, only the second Open fails; the first and third succeed.
  api.FailStep(Step::kOpen, ERROR_NOT_ENOUGH_MEMORY, 2);
  HINTERNET first = api.Open(L"a");
  EXPECT_NE(first, nullptr);
  ::SetLastError(0);
  EXPECT_EQ(api.Open(L"a"), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(api.Open(L"a"), nullptr);
  EXPECT_EQ(api.Count(Step::kOpen), 3);
}

TEST(FakeWinHttpApi, RefusesStepsOutOfOrderAndUnknownHandles) {
  FakeWinHttpApi api;
  HINTERNET s = api.Open(L"a");
  HINTERNET r = api.OpenRequest(s, L"GET", L"/", 0);  // a session is not a connection
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HINTERNET c = api.Connect(s, L"h", 443);
  r = api.OpenRequest(c, L"GET", L"/", 0);
  // ReceiveResponse before SendRequest must fail.
  EXPECT_FALSE(api.ReceiveResponse(r));  // not sent yet
  EXPECT_FALSE(api.CloseHandle(reinterpret_cast<HINTERNET>(0x10)));
  EXPECT_EQ(api.bad_closes, 1);
  for (HINTERNET h : {r, c, s}) api.CloseHandle(h);
}

// The real adapter under Wine: a connection nobody accepts fails at the send with the
// system's "cannot connect" error, and every handle opened before it closes.
TEST(RealWinHttpApi, NoListenerFailsAtTheSend) {
  // If the library did not load, Open returns null and the ASSERT below stops the test.
  WinHttpApi& api = RealWinHttpApi();
  InternetHandle session(api, api.Open(L"Brivo test"));
  ASSERT_TRUE(session);
  // Port 9 (discard) on loopback: nothing listens there on the test machines.
  InternetHandle connection(api, api.Connect(session.get(), L"127.0.0.1", 9));
  ASSERT_TRUE(connection);
  InternetHandle request(api,
                         api.OpenRequest(connection.get(), L"GET", L"/", WINHTTP_FLAG_SECURE));
  ASSERT_TRUE(request);
  // Connect and OpenRequest succeed with no server running because WinHTTP opens no connection
  // until the send, so the failure only shows here.
  EXPECT_FALSE(api.SendRequest(request.get(), nullptr, nullptr, 0));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
}

}  // namespace
}  // namespace brivo::winhttp
