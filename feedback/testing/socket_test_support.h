#pragma once
// Real Winsock clients and bounded serving for the socket and receiver tests.
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "feedback/win/socket_calls.h"

namespace brivo::feedback::testing {

// The real calls with at most 2 s of waiting in select, and a clock a test can move on without
// waiting: time-outs of a minute are tested in no time.
class TimedCalls : public WinsockCalls {
 public:
  std::uint64_t skipped_ms = 0;      // added to the system's clock
  std::uint32_t longest_wait = 0;    // the longest wait any select was asked for
  int Select(fd_set* read_set, std::uint32_t wait_ms) override {
    longest_wait = std::max(longest_wait, wait_ms);
    last_wait = wait_ms;
    return WinsockCalls::Select(read_set, std::min<std::uint32_t>(wait_ms, 2000));
  }
  std::uint64_t NowMs() override { return WinsockCalls::NowMs() + skipped_ms; }
  std::uint32_t last_wait = 0;
};

// A blocking IPv4 client connected to 127.0.0.1:port; INVALID_SOCKET on failure.
SOCKET ConnectClient(unsigned short port);
bool SendAll(SOCKET s, const std::string& bytes);
std::string Pattern(std::size_t size, unsigned seed);

// Calls `serve` until `done` holds, at most `passes` times.
bool ServeUntil(const std::function<void()>& serve, const std::function<bool()>& done,
                int passes = 200);

}  // namespace brivo::feedback::testing
