/*
 * Builds the successive status reports a service sends to the service manager, and decides which
 * control codes the service acts on.
 */
#include "shared/service_host/status_sequence.h"

namespace brivo::host {

StatusReport StatusSequence::Next(std::uint32_t state, std::uint32_t wait_hint) {
  StatusReport r;
  r.state = state;
  r.wait_hint = wait_hint;
  // Accepted controls stay zero while start is pending, so no control is offered before the
  // service runs.
  r.controls_accepted = state == kStartPending ? 0 : mask_;
  if (state == kRunning || state == kStopped) {
    r.checkpoint = 0;
  } else {
    // Post-increment: this report takes the current value, starting at 1, and the next pending
    // report takes the one after.
    r.checkpoint = counter_++;
  }
  current_ = state;
  return r;
}

bool ActsOnControl(std::uint32_t control, bool acts_on_preshutdown) {
  return control == kControlStop || (acts_on_preshutdown && control == kControlPreshutdown);
}

}  // namespace brivo::host
