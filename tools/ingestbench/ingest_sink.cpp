// A plain native loopback receiver for the ingest benchmark: the same work as the feedback
// service's receiver (one thread, readiness loop, 8192-byte reads, one file per connection),
// without Wine. Prints "port N", then "closed K BYTES" per connection; exits after --count
// connections or --max-seconds.
//   ingest_sink --dir OUT --count N [--max-seconds S]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string dir = ".";
  long count = 1;
  unsigned max_seconds = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--count")) count = std::strtol(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--max-seconds")) max_seconds = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  alarm(max_seconds);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener, 32) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  socklen_t length = sizeof where;
  getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
  std::printf("port %u\n", ntohs(where.sin_port));
  std::fflush(stdout);

  struct Client {
    int fd, file;
    long index;
    long long bytes;
  };
  std::vector<Client> clients;
  std::vector<char> buffer(8192);
  long accepted = 0, closed = 0;
  while (closed < count) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        const std::string path = dir + "/" + std::to_string(accepted);
        clients.push_back({fd, open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), accepted, 0});
        ++accepted;
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Client& c = clients[i - 1];
      const ssize_t n = recv(c.fd, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        if (write(c.file, buffer.data(), static_cast<size_t>(n)) != n) return 1;
        c.bytes += n;
        continue;
      }
      close(c.file);
      close(c.fd);
      std::printf("closed %ld %lld\n", c.index, c.bytes);
      std::fflush(stdout);
      c.fd = -1;
      ++closed;
    }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
  }
  return 0;
}
