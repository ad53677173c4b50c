#include "feedback/win/tcp_socket.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace brivo::feedback {

static_assert(FD_SETSIZE == BPFeedbackServiceServerSocket::kSlots,
              "the watched set and the slot table are sized together");

TCPSocket::TCPSocket(std::string address, std::uint16_t port)
    : address_(std::move(address)), port_(port) {
  StartWinsock();
  handle_ = socket(AF_INET, SOCK_STREAM, 0);
  if (handle_ == INVALID_SOCKET) throw "Unable to get a valid socket from the system";
}

TCPSocket::TCPSocket(SOCKET handle) {
  StartWinsock();
  if (handle == INVALID_SOCKET) throw "Unable to get a valid socket for client";
  handle_ = handle;
  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    address_ = inet_ntoa(local.sin_addr);
    port_ = ntohs(local.sin_port);
  }
}

TCPSocket::~TCPSocket() {
  if (handle_ != INVALID_SOCKET) closesocket(handle_);
}

NullServerSocketListener& NullServerSocketListener::Instance() {
  static NullServerSocketListener instance;
  return instance;
}

NullSocketListener& NullSocketListener::Instance() {
  static NullSocketListener instance;
  return instance;
}

BPFeedbackServiceServerSocket::BPFeedbackServiceServerSocket(std::string address,
                                                             std::uint16_t port,
                                                             SocketCalls& calls)
    : TCPSocket(std::move(address), port), buffer_(new char[kBufferSize]), calls_(calls) {
  const BOOL reuse = FALSE;
  setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
             sizeof reuse);
  // Non-blocking: a peer that resets between select and accept (or recv) must not stall the
  // one thread that serves everybody. Accepted sockets inherit the mode.
  u_long non_blocking = 1;
  ioctlsocket(handle_, FIONBIO, &non_blocking);
  FD_ZERO(&watched_);
  for (SOCKET& slot : slots_) slot = INVALID_SOCKET;
}

BPFeedbackServiceServerSocket::~BPFeedbackServiceServerSocket() = default;

bool BPFeedbackServiceServerSocket::Bind() {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port_);
  // Only the address given: the service passes 127.0.0.1, its only peers are local players.
  if (inet_pton(AF_INET, address_.c_str(), &where.sin_addr) != 1) return false;
  if (calls_.Bind(handle_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    return false;
  }
  sockaddr_in bound{};
  int length = sizeof bound;
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return false;
  port_ = ntohs(bound.sin_port);
  return true;
}

void BPFeedbackServiceServerSocket::Listen() {
  if (listen(handle_, kBacklog) != 0) {
    std::printf("Feedback Service: listen failed: %d\n", WSAGetLastError());
    std::fflush(stdout);
  }
  listening_ = true;
  Watch(handle_);
}

void BPFeedbackServiceServerSocket::Watch(SOCKET s) {
  if (!FD_ISSET(s, &watched_) && watched_.fd_count < FD_SETSIZE) FD_SET(s, &watched_);
}

bool BPFeedbackServiceServerSocket::watching_listener() const {
  for (u_int i = 0; i < watched_.fd_count; ++i) {
    if (watched_.fd_array[i] == handle_) return true;
  }
  return false;
}

int BPFeedbackServiceServerSocket::SlotOf(SOCKET s) const {
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i] == s) return i;
  }
  return kSlots;
}

int BPFeedbackServiceServerSocket::ClientCount() const {
  int count = 0;
  for (SOCKET s : slots_) count += s != INVALID_SOCKET;
  return count;
}

std::array<std::optional<SlotTimes>, BPFeedbackServiceServerSocket::kSlots>
BPFeedbackServiceServerSocket::Times() const {
  std::array<std::optional<SlotTimes>, kSlots> times;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slots_[slot] != INVALID_SOCKET) times[slot] = times_[slot];
  }
  return times;
}

void BPFeedbackServiceServerSocket::ServeOnce() {
  now_ = calls_.NowMs();
  const auto times = Times();
  const ServePlan plan = PlanServe(times, now_);
  for (std::size_t slot : plan.close) CloseSlot(static_cast<int>(slot));
  working_ = watched_;
  int ready = calls_.Select(&working_, plan.wait_ms);
  if (ready == SOCKET_ERROR) {
    std::printf("Feedback Service: select failed: %d\n", WSAGetLastError());
    std::fflush(stdout);
    calls_.BackOff();
    return;
  }
  if (ready <= 0) return;
  now_ = calls_.NowMs();
  if (FD_ISSET(handle_, &working_)) {
    AcceptOne();
    if (--ready <= 0) return;
  }
  for (int slot = 0; slot <= highest_slot_; ++slot) {
    if (slots_[slot] == INVALID_SOCKET || !FD_ISSET(slots_[slot], &working_)) continue;
    ReadSlot(slot);
    if (--ready <= 0) return;
  }
}

void BPFeedbackServiceServerSocket::AcceptOne() {
  const SOCKET accepted = calls_.Accept(handle_);
  if (accepted == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    // WOULDBLOCK: the peer went away between select and accept; nothing to report.
    if (error != WSAEWOULDBLOCK) {
      std::printf("Feedback Service: accept failed: %d\n", error);
      std::fflush(stdout);
      // Out of handles or buffers the connection stays queued and select reports it again
      // at once: pause as after a failed select instead of spinning.
      calls_.BackOff();
    }
    return;
  }
  // Full: the newcomer takes the place of the connection that has held its slot the longest. A
  // player sends its report at once, so the oldest connection is the one least likely to still
  // carry one; and no number of connections, however they send, keeps a newcomer out.
  if (ClientCount() >= kMaxClients) {
    if (const auto longest = LongestHeldSlot(Times())) CloseSlot(static_cast<int>(*longest));
  }
  int slot = 0;
  while (slot < kSlots && slots_[slot] != INVALID_SOCKET) ++slot;
  if (slot == kSlots) {
    closesocket(accepted);  // never index past the table
    return;
  }
  std::unique_ptr<BPFeedbackServiceSocket> client;
  try {
    client = std::make_unique<BPFeedbackServiceSocket>(accepted);
  } catch (const char* what) {
    std::printf("Feedback Service: %s\n", what);
    std::fflush(stdout);
    return;
  }
  slots_[slot] = accepted;
  times_[slot] = {now_, now_};
  Watch(accepted);
  BPFeedbackServiceSocket* raw = client.get();
  connections_[accepted] = std::move(client);
  listener_->OnConnect(raw);
  if (slot > highest_slot_) highest_slot_ = slot;
  CloseIfFinished(slot, accepted);
}

void BPFeedbackServiceServerSocket::ReadSlot(int slot) {
  const SOCKET s = slots_[slot];
  const int received = calls_.Recv(s, buffer_.get(), kBufferSize);
  if (received > 0) {
    const auto found = connections_.find(s);
    if (found == connections_.end()) return;
    found->second->listener()->OnData(found->second.get(), buffer_.get(), received);
    // Bytes count as heard only while the listener still takes them.
    if (!CloseIfFinished(slot, s)) times_[slot].heard = now_;
    return;
  }
  if (received == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
  CloseSlot(slot);
}

bool BPFeedbackServiceServerSocket::CloseIfFinished(int slot, SOCKET s) {
  const auto found = connections_.find(s);
  if (found == connections_.end() || !found->second->finished()) return false;
  CloseSlot(slot);
  return true;
}

void BPFeedbackServiceServerSocket::CloseSlot(int slot) {
  const SOCKET s = slots_[slot];
  const auto found = connections_.find(s);
  if (found != connections_.end()) {
    found->second->listener()->OnClose(found->second.get());
    connections_.erase(found);  // closes the handle
  } else {
    closesocket(s);
  }
  FD_CLR(s, &watched_);
  slots_[slot] = INVALID_SOCKET;
}

}  // namespace brivo::feedback
