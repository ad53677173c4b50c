#pragma once
// Windows tests' side of the loopback HTTPS stand-in (tools/testservers): finding its state
// folder, queueing one-shot answers, placing served files and reading what arrived.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brivo::testing {

class StandInServer {
 public:
  // The running stand-in named by BRIVO_STANDIN_STATE, nothing when none is ready. Tests then
  // skip with StandInMissingReason(), loudly.
  static std::optional<StandInServer> Find();
  static const char* MissingReason();

  const std::filesystem::path& state() const { return state_; }

  // Queues one answer ("drop" as status closes the connection unanswered); the file's name
  // starts with name_prefix, so RemoveScripts(name_prefix) can withdraw what was not used.
  // headers: "Name: value" lines, each ending with "\n".
  void Script(const std::string& name_prefix, const std::string& method, const std::string& path,
              const std::string& status, const std::string& body = "",
              const std::string& headers = "");
  void RemoveScripts(const std::string& name_prefix) const;

  // A document served to every GET of path (path begins with "/").
  void PutFile(const std::string& path, const std::string& content) const;
  void RemoveFile(const std::string& path) const;
  // Every file of a server tree made by publish (`tree` holds its "pub" folder), served by its
  // path; files already served at other paths stay.
  bool PutTree(const std::filesystem::path& tree) const;

  // Whole records (first line "METHOD PATH") of the requests for path, in arrival order.
  std::vector<std::string> Records(const std::string& method, const std::string& path) const;
  // Connections to address (a listener, "127.0.0.1" or "127.0.0.2") that carried no request.
  int EmptyConnections(const std::string& address) const;

 private:
  explicit StandInServer(std::filesystem::path state) : state_(std::move(state)) {}
  std::filesystem::path state_;
  int scripts_ = 0;
};

}  // namespace brivo::testing
