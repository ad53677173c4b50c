#pragma once
// The report channel's socket layer: one thread serves every player connection with select and
// hands the bytes, exactly as recv delivers them, to listeners.
#include <winsock2.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "feedback/core/connection_schedule.h"
#include "feedback/win/socket_calls.h"

namespace brivo::feedback {

class TCPSocket {
 public:
  // A new IPv4 stream socket; throws "Unable to get a valid socket from the system".
  TCPSocket(std::string address, std::uint16_t port);
  // An accepted connection; throws "Unable to get a valid socket for client" for INVALID_SOCKET.
  explicit TCPSocket(SOCKET handle);
  virtual ~TCPSocket();
  TCPSocket(const TCPSocket&) = delete;
  TCPSocket& operator=(const TCPSocket&) = delete;

  const std::string& address() const { return address_; }
  SOCKET handle() const { return handle_; }
  std::uint16_t port() const { return port_; }

 protected:
  std::string address_;
  SOCKET handle_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

class BPFeedbackServiceSocket;

class IServerSocketListener {
 public:
  virtual void OnConnect(BPFeedbackServiceSocket* client) = 0;

 protected:
  ~IServerSocketListener() = default;
};

class ISocketListener {
 public:
  // `bytes` lies in the server's receive buffer and is valid only during the call.
  virtual void OnData(BPFeedbackServiceSocket* client, const char* bytes, int length) = 0;
  // The connection is destroyed right after this call.
  virtual void OnClose(BPFeedbackServiceSocket* client) = 0;

 protected:
  ~ISocketListener() = default;
};

class NullServerSocketListener final : public IServerSocketListener {
 public:
  void OnConnect(BPFeedbackServiceSocket*) override {}
  static NullServerSocketListener& Instance();
};

class NullSocketListener final : public ISocketListener {
 public:
  void OnData(BPFeedbackServiceSocket*, const char*, int) override {}
  void OnClose(BPFeedbackServiceSocket*) override {}
  static NullSocketListener& Instance();
};

class BPFeedbackServiceSocket : public TCPSocket {
 public:
  explicit BPFeedbackServiceSocket(SOCKET handle) : TCPSocket(handle) {}

  ISocketListener* listener() const { return listener_; }
  void SetListener(ISocketListener* listener) { listener_ = listener; }
  // Called by a listener that takes nothing more from this connection (its dump is full, or the
  // day's budget is spent): the server closes it, reporting OnClose, as soon as the current
  // OnConnect or OnData returns, so that bytes nobody keeps cannot hold the slot.
  void Finish() { finished_ = true; }
  bool finished() const { return finished_; }

 private:
  ISocketListener* listener_ = &NullSocketListener::Instance();
  bool finished_ = false;
};

class BPFeedbackServiceServerSocket : public TCPSocket {
 public:
  static constexpr int kSlots = 64;
  static constexpr int kBufferSize = 8192;
  static constexpr int kBacklog = 32;
  // The watched set holds the listener and at most this many connections.
  static constexpr int kMaxClients = kSlots - 1;
  // The time-outs (feedback/core/connection_schedule.h).
  static constexpr std::uint64_t kIdleTimeoutMs = feedback::kIdleTimeoutMs;
  static constexpr std::uint64_t kMaxLifetimeMs = feedback::kMaxLifetimeMs;

  BPFeedbackServiceServerSocket(std::string address, std::uint16_t port,
                                SocketCalls& calls = RealSocketCalls());
  ~BPFeedbackServiceServerSocket() override;

  // Binds to the constructor's address and port (0: the system chooses) and reads the bound
  // port back into port().
  bool Bind();
  void Listen();
  // One pass of the serving loop; the caller loops. It waits until a connection, bytes, or the
  // nearest connection deadline, and without a time limit when no connection is open.
  void ServeOnce();
  void SetListener(IServerSocketListener* listener) { listener_ = listener; }

  // What a test needs to see of the slot bookkeeping.
  int highest_slot() const { return highest_slot_; }
  int SlotOf(SOCKET s) const;
  unsigned watched_count() const { return watched_.fd_count; }
  bool watching_listener() const;
  std::size_t connection_count() const { return connections_.size(); }

 private:
  void AcceptOne();
  void ReadSlot(int slot);
  // Reports the close to the connection's listener, destroys it and frees its slot.
  void CloseSlot(int slot);
  // Closes the slot's connection if its listener finished with it; true when it did.
  bool CloseIfFinished(int slot, SOCKET s);
  int ClientCount() const;
  // When each occupied slot was accepted and last heard from, for the schedule.
  std::array<std::optional<SlotTimes>, kSlots> Times() const;
  void Watch(SOCKET s);

  std::unique_ptr<char[]> buffer_;
  IServerSocketListener* listener_ = &NullServerSocketListener::Instance();
  SocketCalls& calls_;
  fd_set watched_{};
  fd_set working_{};
  SOCKET slots_[kSlots];          // INVALID_SOCKET (-1) marks a free slot
  SlotTimes times_[kSlots] = {};  // when each slot's connection was accepted and last sent
  std::uint64_t now_ = 0;         // the clock as of the current pass
  int highest_slot_ = 0;
  bool listening_ = false;
  std::map<SOCKET, std::unique_ptr<BPFeedbackServiceSocket>> connections_;
};

}  // namespace brivo::feedback
