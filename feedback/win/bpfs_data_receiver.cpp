#include "feedback/win/bpfs_data_receiver.h"

#include <rpc.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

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
                                                             std::function<void(int)> exit_process,
                                                             DumpBudget budget)
    : folders_(folders),
      calls_(calls),
      exit_process_(std::move(exit_process)),
      budget_(std::move(budget)) {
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
  // A connection of our own ends the wait in select (which has no time limit while no player is
  // connected), after which the loop sees the flag. Made again now and then, in case one is
  // lost (a full backlog, say).
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (serving_ && std::chrono::steady_clock::now() < deadline) {
    const SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (wake != INVALID_SOCKET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(serving_port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      closesocket(wake);
    }
    state_changed_.wait_until(lock,
                              std::min(deadline, std::chrono::steady_clock::now() + kStopWakeAgain),
                              [this] { return !serving_; });
  }
}

bool BPFeedbackServiceDataReceiver::WritePortFile(std::uint16_t port) {
  const std::string folder = folders_.UserPlayerFolder();
  if (folder.empty()) return false;
  // Written whole under a name of its own, then renamed over the old file: a rename replaces
  // the name itself (a link too, never its target), where deleting and creating the name anew
  // fails on Windows while anybody (a player reading it, a scanner) still holds the deleted
  // file open. A player never reads a half-written port.
  const std::string path = JoinPath(folder, kPortFileName);
  const std::string temp = JoinPath(folder, PortFileTempName(NewUuidString()));
  OpenStatus status = OpenStatus::kFailed;
  std::unique_ptr<DataFileWriter> file = folders_.tree().CreateNew(temp, status, NewFile::kHidden);
  if (!file) return false;
  const std::string text = PortFileText(port);
  const bool written = file->Append(text.data(), text.size());
  if (!file->Close() || !written) {
    folders_.tree().Delete(temp);
    return false;
  }
  if (folders_.tree().Replace(temp, path)) return true;
  // The tree never renames onto a link: what stands there is removed (the link itself), and
  // the rename tried once more.
  if (folders_.tree().Delete(path) && folders_.tree().Replace(temp, path)) return true;
  folders_.tree().Delete(temp);
  return false;
}

std::size_t BPFeedbackServiceDataReceiver::open_files() const {
  std::size_t open = 0;
  for (const auto& [socket, connection] : files_) open += connection.dump.open() ? 1 : 0;
  return open;
}

void BPFeedbackServiceDataReceiver::TellSpent(const std::string& day) {
  if (!budget_.TellSpent(day)) return;
  std::printf(
      "Feedback Service: the dumps of %s reached the day's cap (%llu dumps, %llu bytes); "
      "connections are closed unread until the day changes\n",
      day.c_str(), static_cast<unsigned long long>(budget_.max_dumps()),
      static_cast<unsigned long long>(budget_.max_bytes()));
  std::fflush(stdout);
}

void BPFeedbackServiceDataReceiver::SeedBudget(const std::string& day) {
  if (budget_.Knows(day)) return;
  std::size_t dumps = 0;
  std::uint64_t bytes = 0;
  const std::string folder = JoinPath(folders_.UserPlayerFolder(kIntermediateFolder), day);
  std::vector<TreeEntry> entries;
  if (!folders_.UserPlayerFolder().empty() && folders_.tree().List(folder, entries)) {
    for (const TreeEntry& entry : entries) {
      if (entry.folder || entry.link) continue;
      // Past the day's count the day is spent, whatever the rest hold.
      if (dumps >= budget_.max_dumps()) break;
      ++dumps;
      OpenStatus status = OpenStatus::kFailed;
      const auto file = folders_.tree().OpenRead(JoinPath(folder, entry.name), status);
      // A dump that cannot be sized counts as large as a dump may be.
      const auto size = file ? file->Size() : std::nullopt;
      bytes += size ? std::min<std::uint64_t>(*size, kMaxDumpBytes) : kMaxDumpBytes;
    }
  }
  budget_.Seed(day, dumps, bytes);
}

void BPFeedbackServiceDataReceiver::OnConnect(BPFeedbackServiceSocket* client) {
  files_[client->handle()] = Connection{};
  client->SetListener(this);
  // Accepted all the same: a refused connection would only be tried again at once.
  const std::string today = folders_.Today();
  SeedBudget(today);
  if (!budget_.Allows(today)) {
    TellSpent(today);
    client->Finish();
  }
}

std::unique_ptr<DataFileWriter> BPFeedbackServiceDataReceiver::OpenDump(
    BPFeedbackServiceSocket* client, Connection& connection) {
  const std::string folder = folders_.TodayDumpFolder();
  // The day is the folder's own name, so the dump charges the folder it is written to.
  const std::string day = folder.substr(folder.find_last_of('\\') + 1);
  if (!folder.empty()) SeedBudget(day);
  if (!folder.empty() && !budget_.Allows(day)) {
    connection.refused = true;
    TellSpent(day);
    return nullptr;
  }
  const std::string path = JoinPath(folder, NewUuidString());
  std::unique_ptr<DataFileWriter> file;
  if (!folder.empty()) {
    OpenStatus status = OpenStatus::kFailed;
    file = folders_.tree().CreateNew(path, status);
  }
  if (file) {
    budget_.CountDump(day);
    connection.day = day;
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
  Connection& connection = found->second;
  const auto open = [&] { return OpenDump(client, connection); };
  const auto charge = [&](std::uint64_t wanted) {
    return budget_.TakeBytes(connection.day, wanted);
  };
  if (!connection.dump.Take(bytes, static_cast<std::size_t>(length), open, charge)) {
    std::printf("Feedback Service: writing the dump of %d failed: %lu\n", SocketNumber(client),
                GetLastError());
    std::fflush(stdout);
  }
  // Nothing more of this connection would be kept: its bytes must not hold the slot.
  if (connection.dump.full() && connection.dump.written() < kMaxDumpBytes) {
    TellSpent(connection.day);
  }
  if (connection.dump.full() || connection.refused) client->Finish();
}

void BPFeedbackServiceDataReceiver::OnClose(BPFeedbackServiceSocket* client) {
  std::printf("Closing %d\n", SocketNumber(client));
  std::fflush(stdout);
  files_.erase(client->handle());  // closes the dump file
}

}  // namespace brivo::feedback
