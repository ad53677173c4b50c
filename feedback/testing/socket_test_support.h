#pragma once
// Real Winsock clients and bounded serving for the socket and receiver tests.
#include <winsock2.h>

#include <chrono>
#include <functional>
#include <string>

#include "feedback/win/socket_calls.h"

namespace brivo::feedback::testing {

// The real calls with a time limit on select, so a test never waits forever.
class TimedCalls : public WinsockCalls {
 public:
  int Select(fd_set* read_set) override {
    timeval limit{2, 0};
    return select(0, read_set, nullptr, nullptr, &limit);
  }
};

// A blocking IPv4 client connected to 127.0.0.1:port; INVALID_SOCKET on failure.
SOCKET ConnectClient(unsigned short port);
bool SendAll(SOCKET s, const std::string& bytes);
std::string Pattern(std::size_t size, unsigned seed);

// Calls `serve` until `done` holds, at most `passes` times.
bool ServeUntil(const std::function<void()>& serve, const std::function<bool()>& done,
                int passes = 200);

}  // namespace brivo::feedback::testing
