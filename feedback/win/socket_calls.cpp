/*
 * Starts Winsock once per process and backs the serving loop's calls with the real Winsock
 * functions, the system tick count and a fixed pause. RealSocketCalls returns one shared instance.
 */
#include "feedback/win/socket_calls.h"

#include <windows.h>

namespace brivo::feedback {

namespace {
enum WinsockState { kNotStarted = 0, kReady = 1, kFailed = 2 };
// Only the receiver thread creates sockets, so the state needs no lock.
int g_winsock_state = kNotStarted;
}  // namespace

bool StartWinsock() {
  if (g_winsock_state == kReady) return true;
  if (g_winsock_state == kFailed) return false;
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    g_winsock_state = kFailed;
    return false;
  }
  // The start succeeded with another version, so it is undone. The state stays kNotStarted, which
  // lets the next call try again.
  if (data.wVersion != MAKEWORD(2, 2)) {
    WSACleanup();
    return false;
  }
  g_winsock_state = kReady;
  return true;
}

int WinsockCalls::Bind(SOCKET s, const sockaddr* address, int length) {
  return bind(s, address, length);
}

int WinsockCalls::Select(fd_set* read_set, std::uint32_t wait_ms) {
  // A null timeval makes select block until a socket is ready. Winsock ignores select's first
  // argument, so 0 is passed.
  if (wait_ms == kNoTimeLimit) return select(0, read_set, nullptr, nullptr, nullptr);
  timeval limit{};
  // The wait is split into seconds and microseconds: for example, 2500 ms becomes 2 s and 500000
  // µs.
  limit.tv_sec = static_cast<long>(wait_ms / 1000);
  limit.tv_usec = static_cast<long>(wait_ms % 1000) * 1000;
  return select(0, read_set, nullptr, nullptr, &limit);
}

// GetTickCount64 counts milliseconds since system start in 64 bits, so it does not wrap the way
// GetTickCount does.
std::uint64_t WinsockCalls::NowMs() { return GetTickCount64(); }

SOCKET WinsockCalls::Accept(SOCKET listener) { return accept(listener, nullptr, nullptr); }

int WinsockCalls::Recv(SOCKET s, char* buffer, int length) { return recv(s, buffer, length, 0); }

void WinsockCalls::BackOff() { Sleep(100); }

SocketCalls& RealSocketCalls() {
  static WinsockCalls calls;
  return calls;
}

}  // namespace brivo::feedback
