#pragma once
// The receiving end of the players' report channel: serves the loopback socket, publishes its
// port in the user's hidden ".feedback.cfg" and stores every connection's bytes, unchanged and in
// order, in a dump file named by a new UUID in today's dated folder. Both files are made through
// the user's data tree, as the user and never through a link.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "feedback/core/dump_budget.h"
#include "feedback/core/feedback_ports.h"
#include "feedback/core/report_dump.h"
#include "feedback/core/user_data_tree.h"
#include "feedback/core/feedback_folders.h"
#include "feedback/win/tcp_socket.h"

namespace brivo::feedback {

class BPFeedbackServiceDataReceiver final : public IServerSocketListener,
                                            public ISocketListener,
                                            public ReceiverControl {
 public:
  // `exit_process` ends the process when the port file cannot be written (default: exit code
  // through ExitProcess); a player could never find a service that publishes no port.
  // `budget`: what one day's folder may take (the sender's daily caps unless a test says).
  explicit BPFeedbackServiceDataReceiver(FeedbackFolders& folders,
                                         SocketCalls& calls = RealSocketCalls(),
                                         std::function<void(int)> exit_process = {},
                                         DumpBudget budget = DumpBudget());
  ~BPFeedbackServiceDataReceiver();

  // The receiver thread's body: Start, then ServeOnce until Stop. Returns early when the server
  // cannot be created or bound.
  void Run();
  // From another thread: makes Run close every dump file and the server and return, and waits
  // (at most kStopWait) until it has. Returns at once when Run is not serving.
  void Stop() override;
  static constexpr std::chrono::seconds kStopWait{10};
  static constexpr std::chrono::milliseconds kStopWakeAgain{500};
  // Creates and binds the server on 127.0.0.1, writes the port file, listens.
  bool Start();
  void ServeOnce() { server_->ServeOnce(); }
  // True only when the file was created and every byte written.
  bool WritePortFile(std::uint16_t port);

  BPFeedbackServiceServerSocket* server() { return server_.get(); }
  // Dump files open now (a connection has one from its first byte to its close).
  std::size_t open_files() const;

  void OnConnect(BPFeedbackServiceSocket* client) override;
  void OnData(BPFeedbackServiceSocket* client, const char* bytes, int length) override;
  void OnClose(BPFeedbackServiceSocket* client) override;

 private:
  FeedbackFolders& folders_;
  SocketCalls& calls_;
  std::function<void(int)> exit_process_;
  std::unique_ptr<BPFeedbackServiceServerSocket> server_;
  // One per connection: its dump and the day whose budget the dump charges.
  struct Connection {
    ReportDump dump;
    std::string day;
    bool refused = false;  // the day's budget was spent when its first bytes came
  };
  std::map<SOCKET, Connection> files_;
  DumpBudget budget_;

  std::atomic<bool> stopping_{false};
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::uint16_t serving_port_ = 0;  // while Run serves
  bool serving_ = false;

  // Creates the connection's dump in today's dated folder; null when it cannot be made or the
  // day's budget is spent.
  std::unique_ptr<DataFileWriter> OpenDump(BPFeedbackServiceSocket* client, Connection& connection);
  // One trace line the first time a day's budget turns a connection away or cuts a dump.
  void TellSpent(const std::string& day);
  // The first time this run meets `day`: what its dated folder holds already (an earlier run's
  // dumps) is charged to the day's budget.
  void SeedBudget(const std::string& day);
};

// A new UUID in its 36-character lower-case string form; empty if none could be made.
std::string NewUuidString();

}  // namespace brivo::feedback
