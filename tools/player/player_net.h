#pragma once
// The player's side of the channel: a TCP connection to 127.0.0.1 (Winsock on Windows, BSD
// sockets natively) and where the port file lies by default.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brivo::player {

class Connection {
 public:
  virtual ~Connection() = default;
  // Blocks until every byte is sent; false when the connection failed, with the system's
  // reason in `error`.
  virtual bool Send(const std::uint8_t* data, std::size_t size, std::string& error) = 0;
};

// Null when nothing accepts the connection, with the system's reason in `error`.
std::unique_ptr<Connection> ConnectLoopback(std::uint16_t port, std::string& error);

// The port file of the user running the player (Windows: the roaming application data folder,
// or the local one with `local`); empty where there is no such place.
std::string DefaultPortFile(bool local);

}  // namespace brivo::player
