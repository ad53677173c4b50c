#pragma once
// When the receiver gives up on a player connection, which one makes room for a newcomer, and how
// long it waits for the next event. Any local process can connect: connections must not hold a
// slot for good, however they trickle, and a full table must not keep players out. The socket
// layer (feedback/win/tcp_socket) applies these rules once per pass.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brivo::feedback {

// A connection not heard from for this long is closed, as if the peer had closed it.
inline constexpr std::uint64_t kIdleTimeoutMs = 60'000;
// However it sends, a connection is closed this long after it was accepted. A player sends its
// report (at most a few MiB over loopback) right after connecting, so none is cut short, and a
// byte now and then cannot hold a slot past it.
inline constexpr std::uint64_t kMaxLifetimeMs = 300'000;
// A wait without a time limit: with no connection open nothing is due, so only a newcomer (the
// service's stop connects too) or a connection's bytes end it. An idle service does not wake.
inline constexpr std::uint32_t kNoTimeLimit = UINT32_MAX;

// When an occupied slot's connection was accepted and last heard from (the bytes it sends while
// the receiver still takes them; accepting counts as heard).
struct SlotTimes {
  std::uint64_t accepted = 0;
  std::uint64_t heard = 0;
};
// Each slot's times; nothing for a free slot.
using SlotTable = std::span<const std::optional<SlotTimes>>;

struct ServePlan {
  std::vector<std::size_t> close;  // slots silent for kIdleTimeoutMs or open for kMaxLifetimeMs
  // Until the nearest deadline of the connections that stay; kNoTimeLimit when none stays.
  std::uint32_t wait_ms = kNoTimeLimit;
};

// One pass's plan at `now` (ms).
ServePlan PlanServe(SlotTable slots, std::uint64_t now);

// At capacity, the connection a newcomer replaces: the one that has held its slot the longest
// (the first of equals), however lately it sent; nothing when every slot is free.
std::optional<std::size_t> LongestHeldSlot(SlotTable slots);

}  // namespace brivo::feedback
