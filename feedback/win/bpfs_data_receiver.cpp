#include "feedback/win/bpfs_data_receiver.h"

#include <rpc.h>

#include <algorithm>
#include <cstdio>

#include "feedback/core/feedback_paths.h"

namespace brivo::feedback {

namespace {
int SocketNumber(const BPFeedbackServiceSocket* client) {
  return static_cast<int>(client->handle());
}
}  // namespace

std::string NewUuidString() {
  UUID uuid{};
  if (UuidCreate(&uuid) != RPC_S_OK) return {};
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK || text == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(text));
  RpcStringFreeA(&text);
  return out;
}

BPFeedbackServiceDataReceiver::BPFeedbackServiceDataReceiver(FeedbackFolders& folders,
                                                             SocketCalls& calls,
                                                             std::function<void(int)> exit_process)
    : folders_(folders), calls_(calls), exit_process_(std::move(exit_process)) {
  if (!exit_process_) {
    exit_process_ = [](int code) {
      std::fflush(stdout);
      ExitProcess(static_cast<UINT>(code));
    };
  }
}

BPFeedbackServiceDataReceiver::~BPFeedbackServiceDataReceiver() = default;

bool BPFeedbackServiceDataReceiver::Start() {
  try {
    server_ = std::make_unique<BPFeedbackServiceServerSocket>("127.0.0.1", 0, calls_);
  } catch (const char* what) {
    std::printf("Feedback Service: %s\n", what);
    std::fflush(stdout);
    return false;
  }
  if (!server_->Bind()) return false;
  // Listening before the port is published: a player that reads the port file at once must
  // find the server accepting, not refusing.
  server_->SetListener(this);
  server_->Listen();
  if (!WritePortFile(server_->port())) {
    exit_process_(1);
    return false;
  }
  return true;
}

void BPFeedbackServiceDataReceiver::Run() {
  if (stopping_ || !Start()) return;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    serving_port_ = server_->port();
    serving_ = true;
  }
  while (!stopping_) server_->ServeOnce();
  files_.clear();  // closes every dump file
  server_.reset();
  std::lock_guard<std::mutex> lock(state_mutex_);
  serving_ = false;
  state_changed_.notify_all();
}

void BPFeedbackServiceDataReceiver::Stop() {
  stopping_ = true;
  std::unique_lock<std::mutex> lock(state_mutex_);
  if (!serving_) return;
  // A connection of our own ends the wait in select, after which the loop sees the flag.
  const SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (wake != INVALID_SOCKET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(serving_port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    closesocket(wake);
  }
  state_changed_.wait_for(lock, kStopWait, [this] { return !serving_; });
}

bool BPFeedbackServiceDataReceiver::WritePortFile(std::uint16_t port) {
  const std::string folder = folders_.UserPlayerFolder();
  if (folder.empty()) return false;
  OpenStatus status = OpenStatus::kFailed;
  std::unique_ptr<DataFileWriter> file = folders_.tree().CreateAlways(
      JoinPath(folder, kPortFileName), status, NewFile::kHidden);
  if (!file) return false;
  const std::string text = PortFileText(port);
  const bool written = file->Append(text.data(), text.size());
  return file->Close() && written;
}

std::size_t BPFeedbackServiceDataReceiver::open_files() const {
  std::size_t open = 0;
  for (const auto& [socket, dump] : files_) open += dump.open() ? 1 : 0;
  return open;
}

void BPFeedbackServiceDataReceiver::OnConnect(BPFeedbackServiceSocket* client) {
  files_[client->handle()] = ReportDump{};
  client->SetListener(this);
}

std::unique_ptr<DataFileWriter> BPFeedbackServiceDataReceiver::OpenDump(
    BPFeedbackServiceSocket* client) {
  const std::string folder = folders_.TodayDumpFolder();
  const std::string path = JoinPath(folder, NewUuidString());
  std::unique_ptr<DataFileWriter> file;
  if (!folder.empty()) {
    OpenStatus status = OpenStatus::kFailed;
    file = folders_.tree().CreateNew(path, status);
  }
  if (file) {
    std::printf("Successfully connected to a socket: %d. Dumping data in %s\n",
                SocketNumber(client), path.c_str());
  } else {
    std::printf("Successfully connected to a socket. Couldn't create log file at %s\n",
                path.c_str());
  }
  std::fflush(stdout);
  return file;
}

void BPFeedbackServiceDataReceiver::OnData(BPFeedbackServiceSocket* client, const char* bytes,
                                           int length) {
  const auto found = files_.find(client->handle());
  if (found == files_.end() || length <= 0) return;
  const auto open = [&] { return OpenDump(client); };
  if (!found->second.Take(bytes, static_cast<std::size_t>(length), open)) {
    std::printf("Feedback Service: writing the dump of %d failed: %lu\n", SocketNumber(client),
                GetLastError());
    std::fflush(stdout);
  }
}

void BPFeedbackServiceDataReceiver::OnClose(BPFeedbackServiceSocket* client) {
  std::printf("Closing %d\n", SocketNumber(client));
  std::fflush(stdout);
  files_.erase(client->handle());  // closes the dump file
}

}  // namespace brivo::feedback
