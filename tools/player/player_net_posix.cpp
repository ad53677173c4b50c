#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tools/player/player_net.h"

namespace brivo::player {

namespace {

std::string SystemReason() { return std::generic_category().message(errno); }

class PosixConnection : public Connection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { close(fd_); }
  bool Send(const std::uint8_t* data, std::size_t size, std::string& error) override {
    while (size > 0) {
      // MSG_NOSIGNAL makes a closed peer give an error return instead of a SIGPIPE that would end
      // the process. send may take fewer bytes than asked, hence the loop, and EINTR retries.
      const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? SystemReason() : "the connection was closed";
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Connection> ConnectLoopback(std::uint16_t port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    error = SystemReason();
    return nullptr;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    error = SystemReason();
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixConnection>(fd);
}

std::string DefaultPortFile(bool) { return {}; }

}  // namespace brivo::player
