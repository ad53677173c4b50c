#pragma once
// The service's stop request as the update check sees it: polled at each step boundary, so a
// stop ends the check there instead of after the next download or installer start. The
// service side answers from its stop event; a test answers from a fake.
namespace brivo::update {

class StopSignal {
 public:
  virtual ~StopSignal() = default;
  // True once a stop was requested; stays true.
  virtual bool StopRequested() const = 0;
};

// A signal that is never raised: for callers that run without a service (tools, commands).
const StopSignal& NoStop();

}  // namespace brivo::update
