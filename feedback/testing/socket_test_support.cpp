/*
 * Winsock helpers for tests: a blocking client connected to the loopback address, a loop that
 * sends a whole buffer, a repeatable pseudo-random byte pattern, and a bounded loop of serving
 * passes.
 */
#include "feedback/testing/socket_test_support.h"

#include <ws2tcpip.h>

namespace brivo::feedback::testing {

SOCKET ConnectClient(unsigned short port) {
  StartWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // A failed connect closes the socket, so callers only need to check for INVALID_SOCKET.
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool SendAll(SOCKET s, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take fewer bytes than asked, so each pass resends from the first unsent byte.
    const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The seed is scrambled first; equal size and seed always give equal bytes.
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state, since the low bits of this generator repeat quickly.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

bool ServeUntil(const std::function<void()>& serve, const std::function<bool()>& done,
                int passes) {
  // done is checked before every pass, so nothing is served if it already holds.
  for (int i = 0; i < passes && !done(); ++i) serve();
  return done();
}

}  // namespace brivo::feedback::testing
