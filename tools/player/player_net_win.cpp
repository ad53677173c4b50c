/*
 * Opens a TCP connection to a port on the IPv4 loopback address with Winsock and wraps the socket
 * in a Connection whose Send writes the whole buffer. It also finds the per-user folder path where
 * the port file lives. ConnectLoopback starts Winsock before any socket call, and the connection
 * closes its socket when it is destroyed.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "shared/cli/tool_conventions.h"
#include "shared/win32/utf.h"
#include "tools/player/player_net.h"

namespace brivo::player {

namespace {

std::string SocketReason() {
  return brivo::cli::DescribeWindowsError(static_cast<std::uint32_t>(::WSAGetLastError()));
}

class WinsockConnection : public Connection {
 public:
  explicit WinsockConnection(SOCKET s) : s_(s) {}
  ~WinsockConnection() override { closesocket(s_); }
  bool Send(const std::uint8_t* data, std::size_t size, std::string& error) override {
    while (size > 0) {
      // send takes an int length, so larger buffers go out in pieces of at most 2^30 bytes. The
      // loop repeats until send has taken every byte, since it may take fewer than asked.
      const int part = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
      const int n = send(s_, reinterpret_cast<const char*>(data), part, 0);
      if (n <= 0) {
        error = n < 0 ? SocketReason() : "the connection was closed";
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  SOCKET s_;
};

}  // namespace

std::unique_ptr<Connection> ConnectLoopback(std::uint16_t port, std::string& error) {
  // Winsock is started once, on the first call, and its result is kept, so a failed start also
  // fails every later call.
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) {
    error = "Winsock cannot be started: " +
            brivo::cli::DescribeWindowsError(static_cast<std::uint32_t>(started));
    return nullptr;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    error = SocketReason();
    return nullptr;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    error = SocketReason();
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<WinsockConnection>(s);
}

std::string DefaultPortFile(bool local) {
  wchar_t folder[32768];
  // n of 0 means the variable is unset. n at or above the buffer size is the size the buffer would
  // need. In either case no path is made.
  const DWORD n = GetEnvironmentVariableW(local ? L"LOCALAPPDATA" : L"APPDATA", folder, 32768);
  if (n == 0 || n >= 32768) return {};
  return brivo::win::Narrow(folder) + "\\Tessaline\\Brivo Player\\.feedback.cfg";
}

}  // namespace brivo::player
