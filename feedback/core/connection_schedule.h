#pragma once
// When the receiver gives up on a player connection and how long it waits for the next event.
// Any local process can connect: connections that never send must not hold a slot for good, and
// a full table must not keep players out for long. The socket layer (feedback/win/tcp_socket)
// applies these rules once per pass.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brivo::feedback {

// A connection not heard from for this long is closed, as if the peer had closed it.
inline constexpr std::uint64_t kIdleTimeoutMs = 60'000;
// With every slot taken, a new connection takes the place of the one quiet the longest, once
// that one has been quiet this long; until then newcomers wait in the backlog. Players send
// their report right after connecting, so this never cuts one short, and idle connections
// cannot keep players out for longer than this.
inline constexpr std::uint64_t kReplaceQuietMs = 10'000;
// The longest one wait lasts: time-outs are acted on, and the caller's loop gets control back,
// without any connection's help.
inline constexpr std::uint32_t kMaxWaitMs = 1'000;

// When each slot's connection was last heard from (or accepted); nothing for a free slot.
using HeardTimes = std::span<const std::optional<std::uint64_t>>;

struct ServePlan {
  std::vector<std::size_t> close;  // slots idle for kIdleTimeoutMs, to close before the wait
  bool watch_listener = true;      // false: full, and nobody quiet long enough to be replaced
  std::uint32_t wait_ms = kMaxWaitMs;
};

// One pass's plan at `now` (ms), with at most `max_clients` connections open at once.
ServePlan PlanServe(HeardTimes heard, std::uint64_t now, std::size_t max_clients);

// The slot whose connection was heard from the longest ago (the first of equals); nothing when
// every slot is free.
std::optional<std::size_t> QuietestSlot(HeardTimes heard);

}  // namespace brivo::feedback
