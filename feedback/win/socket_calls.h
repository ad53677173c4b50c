#pragma once
// The Winsock calls of the serving loop whose failures the server must survive, behind one small
// interface so a test can make select or accept fail on a real socket.
#include <winsock2.h>

#include <cstdint>

#include "feedback/core/connection_schedule.h"

namespace brivo::feedback {

class SocketCalls {
 public:
  virtual ~SocketCalls() = default;
  // select for reading, waiting at most wait_ms (kNoTimeLimit: until a socket is ready);
  // SOCKET_ERROR on failure, 0 when the time ran out.
  virtual int Select(fd_set* read_set, std::uint32_t wait_ms) = 0;
  // Milliseconds on a clock that only moves forward: when each connection was last heard from.
  virtual std::uint64_t NowMs() = 0;
  virtual SOCKET Accept(SOCKET listener) = 0;
  virtual int Recv(SOCKET s, char* buffer, int length) = 0;
  virtual int Bind(SOCKET s, const sockaddr* address, int length) = 0;
  // Called after a failing select so that a persistent failure does not spin the thread.
  virtual void BackOff() = 0;
};

// The real calls: select with its time limit, the system's tick count, a 100 ms pause after a
// failure.
class WinsockCalls : public SocketCalls {
 public:
  int Select(fd_set* read_set, std::uint32_t wait_ms) override;
  std::uint64_t NowMs() override;
  SOCKET Accept(SOCKET listener) override;
  int Recv(SOCKET s, char* buffer, int length) override;
  int Bind(SOCKET s, const sockaddr* address, int length) override;
  void BackOff() override;
};

SocketCalls& RealSocketCalls();

// Process-wide Winsock 2.2 start: true when ready. A failed start is final; a start that yields
// another version is undone and tried again by the next caller.
bool StartWinsock();

}  // namespace brivo::feedback
