// What hostile peers can make the receiver keep, and whether a player still gets through: each
// row is a crowd of local connections (any local process can connect) beside one real player,
// run through the receiver's platform-free rules on a clock of its own. The rules are applied
// the way the socket layer and the receiver do in one serving pass (feedback/win/tcp_socket.cpp,
// bpfs_data_receiver.cpp): connections past their deadlines closed (PlanServe), at most one
// newcomer accepted, replacing the longest-held connection when 63 are open (LongestHeldSlot),
// a newcomer refused at once when the day's budget is spent (DumpBudget), then at most 8 KiB
// read from each connection that has bytes, each into its dump (ReportDump) as far as the day's
// bytes allow. Real sockets drive the same rules in feedback/win/bpfs_data_receiver_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feedback/core/connection_schedule.h"
#include "feedback/core/dump_budget.h"
#include "feedback/core/report_dump.h"
#include "feedback/testing/memory_user_data_tree.h"

namespace brivo::feedback {
namespace {

// Connections open at once: the watched set holds them and the listener. A connection beyond
// would never be watched, so a newcomer always takes the place of one.
constexpr std::size_t kMaxClients = 63;
constexpr std::size_t kReadBytes = 8192;  // one read of a connection, one a pass
constexpr const char* kDay = "06-12-2018";
constexpr const char* kFolder = "/FeedbackData/Intermediate/06-12-2018";

// One peer: what it has sent that the receiver has not read yet, and what became of it.
struct Peer {
  std::size_t pending = 0;  // bytes sent, not yet read; each of them `fill`
  char fill = 'f';
  bool closes = false;  // closes its end once its bytes are read
  // While open: one byte every `trickle_ms` (0: none).
  std::uint64_t trickle_ms = 0;
  std::uint64_t next_byte = 0;
  bool returns = false;  // connects again at once when the receiver closes it

  std::uint64_t connected_at = 0;
  bool accepted = false;
  bool closed = false;        // by either side
  bool closed_by_us = false;  // by the receiver (time-out, replaced, budget)
  std::uint64_t accepted_at = 0;
  std::uint64_t closed_at = 0;
  std::string dump_path;  // the file its bytes went to, if any
};

class Receiver {
 public:
  explicit Receiver(DumpBudget budget) : budget_(std::move(budget)) { tree_.MakeFolders(kFolder); }

  std::uint64_t now = 0;
  std::uint64_t longest_open = 0;  // the longest any connection stayed open
  std::size_t refused = 0;         // accepted, then closed at once with nothing written

  // A peer connects: it waits in the backlog until a pass accepts it.
  Peer& Connect(Peer peer) {
    peer.connected_at = now;
    peers_.push_back(std::make_unique<Peer>(std::move(peer)));
    backlog_.push_back(peers_.back().get());
    return *peers_.back();
  }

  // Runs serving passes until `until` (ms). A pass with nothing to do waits until the next
  // byte of a trickle or the nearest deadline, as select would; a busy pass takes `pass_ms`.
  void RunUntil(std::uint64_t until, std::uint64_t pass_ms = 1) {
    while (now < until) {
      for (auto& slot : slots_) {
        if (slot && slot->peer->trickle_ms && now >= slot->peer->next_byte) {
          ++slot->peer->pending;
          slot->peer->next_byte = now + slot->peer->trickle_ms;
        }
      }
      const bool busy = Pass();
      if (busy) {
        now += pass_ms;
      } else {
        std::uint64_t next = until;
        const ServePlan plan = PlanServe(Times(), now);
        if (plan.wait_ms != kNoTimeLimit) next = std::min(next, now + plan.wait_ms);
        for (auto& slot : slots_)
          if (slot && slot->peer->trickle_ms) next = std::min(next, slot->peer->next_byte);
        now = std::max(next, now + 1);
      }
    }
  }

  // The dated folder's files and bytes.
  std::size_t Files() const { return tree_.files.size(); }
  std::uint64_t Bytes() const {
    std::uint64_t bytes = 0;
    for (const auto& [path, content] : tree_.files) bytes += content.size();
    return bytes;
  }
  std::string Content(const Peer& peer) const {
    const auto found = tree_.files.find(peer.dump_path);
    return found == tree_.files.end() ? std::string() : found->second;
  }
  // Dumps made for connections that then had nothing written.
  std::size_t EmptyFiles() const {
    return static_cast<std::size_t>(std::count_if(tree_.files.begin(), tree_.files.end(),
                                                  [](const auto& f) { return f.second.empty(); }));
  }
  std::size_t Open() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s.has_value(); }));
  }

 private:
  struct Slot {
    Peer* peer;
    SlotTimes times;
    std::unique_ptr<ReportDump> dump;
    bool finished = false;
    bool refused = false;
  };

  std::array<std::optional<SlotTimes>, kMaxClients> Times() const {
    std::array<std::optional<SlotTimes>, kMaxClients> times;
    for (std::size_t i = 0; i < kMaxClients; ++i)
      if (slots_[i]) times[i] = slots_[i]->times;
    return times;
  }

  void Close(std::size_t slot, bool by_us) {
    Peer& peer = *slots_[slot]->peer;
    peer.closed = true;
    peer.closed_by_us = by_us;
    peer.closed_at = now;
    longest_open = std::max(longest_open, now - peer.accepted_at);
    slots_[slot].reset();  // closes the dump
    if (by_us && peer.returns) {
      Peer again;
      again.trickle_ms = peer.trickle_ms;
      again.returns = true;
      Connect(again);
    }
  }

  // One serving pass; whether it found anything to do.
  bool Pass() {
    bool busy = false;
    for (std::size_t slot : PlanServe(Times(), now).close) Close(slot, true);
    if (!backlog_.empty()) {
      busy = true;
      Peer* peer = backlog_.front();
      backlog_.pop_front();
      if (Open() >= kMaxClients) {
        if (const auto longest = LongestHeldSlot(Times())) Close(*longest, true);
      }
      std::size_t slot = 0;
      while (slot < kMaxClients && slots_[slot]) ++slot;
      if (slot == kMaxClients) {  // no room: closed unserved
        peer->closed = peer->closed_by_us = true;
      } else {
        slots_[slot] = Slot{peer, SlotTimes{now, now}, std::make_unique<ReportDump>()};
        peer->accepted = true;
        peer->accepted_at = now;
        peer->next_byte = now + peer->trickle_ms;
        if (!budget_.Allows(kDay)) {  // on connect: spent, closed at once, nothing written
          ++refused;
          Close(slot, true);
        }
      }
    }
    for (std::size_t slot = 0; slot < kMaxClients; ++slot) {
      if (!slots_[slot]) continue;
      Slot& s = *slots_[slot];
      if (s.peer->pending == 0) {
        if (s.peer->closes) {
          busy = true;
          Close(slot, false);
        }
        continue;
      }
      busy = true;
      const std::string bytes(std::min(kReadBytes, s.peer->pending), s.peer->fill);
      s.peer->pending -= bytes.size();
      Peer* peer = s.peer;
      const auto open = [&]() -> std::unique_ptr<DataFileWriter> {
        if (!budget_.Allows(kDay)) {
          s.refused = true;
          ++refused;
          return nullptr;
        }
        OpenStatus status = OpenStatus::kFailed;
        const std::string path = std::string(kFolder) + "/" + std::to_string(++dumps_made_);
        auto file = tree_.CreateNew(path, status, NewFile::kPlain);
        if (file) {
          budget_.CountDump(kDay);
          peer->dump_path = path;
        }
        return file;
      };
      const auto charge = [&](std::uint64_t wanted) { return budget_.TakeBytes(kDay, wanted); };
      s.dump->Take(bytes.data(), bytes.size(), open, charge);
      if (s.dump->full() || s.refused) {
        Close(slot, true);
      } else {
        s.times.heard = now;
      }
    }
    return busy;
  }

  DumpBudget budget_;
  testing::MemoryUserDataTree tree_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::deque<Peer*> backlog_;
  std::array<std::optional<Slot>, kMaxClients> slots_;
  std::size_t dumps_made_ = 0;
};

// A player's report: sent at once after connecting, then the player closes.
Peer PlayerReport(std::size_t bytes) {
  Peer p;
  p.pending = bytes;
  p.fill = 'r';
  p.closes = true;
  return p;
}

TEST(ReceiverBudget, HostileCrowdsKeepNeitherThePlayerOutNorTheDayUnbounded) {
  constexpr std::uint64_t kMinute = 60'000;
  // Every row runs under the service's own daily caps.
  struct Row {
    const char* name;
    // Sets up the crowd and the player; returns the player.
    std::function<Peer*(Receiver&)> crowd;
    bool crowd_refused;  // some of the crowd must have been closed with nothing written
  };
  const std::vector<Row> rows = {
      {"a trickle of 63 connections",
       [](Receiver& r) {
         // Each sends a byte every 4 s, and connects again at once whenever it is closed. They
         // hold every slot when the player comes (each newcomer then replaces the longest-held
         // connection, and the one replaced comes back).
         for (std::size_t i = 0; i < kMaxClients; ++i) {
           Peer t;
           t.trickle_ms = 4'000;
           t.returns = true;
           r.Connect(t);
         }
         r.RunUntil(7 * kMinute);
         EXPECT_EQ(r.Open(), kMaxClients);
         Peer& player = r.Connect(PlayerReport(64u << 10));
         r.RunUntil(7 * kMinute + 10'000);
         return &player;
       },
       false},
      {"a flood of connections",
       [](Receiver& r) {
         // Twelve thousand short connections of 6,000 bytes each, in one burst: more dumps and
         // bytes than the day may take. The player comes among the first of them.
         Peer* player = nullptr;
         for (int i = 0; i < 12'000; ++i) {
           if (i == 100) player = &r.Connect(PlayerReport(64u << 10));
           Peer f;
           f.pending = 6'000;
           f.closes = true;
           r.Connect(f);
         }
         r.RunUntil(10 * kMinute);
         return player;
       },
       true},
      {"a flood of large dumps",
       [](Receiver& r) {
         // Three hundred connections of 1 MiB each: more bytes than the day may take.
         Peer* player = nullptr;
         for (int i = 0; i < 300; ++i) {
           if (i == 10) player = &r.Connect(PlayerReport(64u << 10));
           Peer f;
           f.pending = 1u << 20;
           f.closes = true;
           r.Connect(f);
         }
         r.RunUntil(kMinute);
         return player;
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Receiver receiver{DumpBudget()};
    Peer* player = row.crowd(receiver);
    ASSERT_NE(player, nullptr);
    std::printf(
        "%-32s %zu files, %llu bytes, %zu refused, longest open %llu ms, player %s "
        "after %llu ms\n",
        row.name, receiver.Files(), static_cast<unsigned long long>(receiver.Bytes()),
        receiver.refused, static_cast<unsigned long long>(receiver.longest_open),
        player->closed && !player->closed_by_us ? "stored" : "NOT stored",
        static_cast<unsigned long long>(player->closed_at - player->accepted_at));
    // The player got a slot soon and its whole report is stored within a second of the clock.
    EXPECT_TRUE(player->accepted);
    EXPECT_LE(player->accepted_at - player->connected_at, 1'000u);
    EXPECT_TRUE(player->closed);
    EXPECT_FALSE(player->closed_by_us);
    EXPECT_EQ(receiver.Content(*player), std::string(64u << 10, 'r'));
    EXPECT_LE(player->closed_at - player->accepted_at, 1'000u);
    // Nobody held a slot past its lifetime, however it trickled.
    EXPECT_LE(receiver.longest_open, kMaxLifetimeMs);
    // The dated folder stays within the day's caps; what the crowd sent past them was accepted
    // and closed with nothing written.
    EXPECT_LE(receiver.Files(), kMaxPassDumps);
    EXPECT_LE(receiver.Bytes(), kMaxDatedFolderBytes);
    EXPECT_EQ(receiver.EmptyFiles(), 0u);
    if (row.crowd_refused) {
      EXPECT_GT(receiver.refused, 0u);
    }
  }
}

}  // namespace
}  // namespace brivo::feedback
