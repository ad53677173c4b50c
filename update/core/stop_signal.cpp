/*
 * Gives every caller the same never-raised stop signal, a static built on first call.
 */
#include "update/core/stop_signal.h"

namespace brivo::update {

namespace {

class NeverRaised final : public StopSignal {
 public:
  bool StopRequested() const override { return false; }
};

}  // namespace

const StopSignal& NoStop() {
  static const NeverRaised never;
  return never;
}

}  // namespace brivo::update
