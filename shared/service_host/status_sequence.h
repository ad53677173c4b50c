#pragma once
// The status records a service reports to the service manager, and the checkpoint rule.
#include <cstdint>

namespace brivo::host {

// Values of the Win32 SERVICE_* state and control constants, kept here so the rules are
// platform-free.
enum ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPreshutdown = 15;
inline constexpr std::uint32_t kStartPendingWaitHintMs = 3000;

struct StatusReport {
  std::uint32_t state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint = 0;
  friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

// Builds successive reports: nothing is accepted while start is pending; running and stopped
// carry checkpoint 0; every other report takes the next value of a counter that starts at 1.
class StatusSequence {
 public:
  explicit StatusSequence(std::uint32_t controls_mask) : mask_(controls_mask) {}
  StatusReport Next(std::uint32_t state, std::uint32_t wait_hint);
  std::uint32_t current_state() const { return current_; }

 private:
  std::uint32_t mask_;
  std::uint32_t counter_ = 1;
  std::uint32_t current_ = kStopped;
};

bool ActsOnControl(std::uint32_t control, bool acts_on_preshutdown);

}  // namespace brivo::host
