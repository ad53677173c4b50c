/*
 * Defines the two services' fixed settings as function-local statics, built once on the first call
 * and returned by reference for the rest of the process.
 */
#include "shared/service_host/service_identity.h"

namespace brivo::host {

const ServiceIdentity& FeedbackServiceIdentity() {
  // The fields follow declaration order: name, display name, start type, accepted controls, acts
  // on preshutdown, stop rule, and exit on out of memory.
  static const ServiceIdentity identity{
      L"VelmontBrivoPlayerFeedbackSvc",
      L"Velmont Brivo Player Feedback Service",
      StartType::kAutomatic,
      0x0F,  // stop, pause/continue, shutdown, parameter change
      true,
      StopRule::kStoppedCountsAsSuccess,
      true,
  };
  return identity;
}

const ServiceIdentity& UpdateServiceIdentity() {
  static const ServiceIdentity identity{
      L"VelmontBrivoPlayerUpdateSvc",
      L"Velmont Brivo Player Update Service",
      StartType::kOnDemand,
      0x01,  // stop
      false,
      StopRule::kControlMustSucceed,
      false,
  };
  return identity;
}

}  // namespace brivo::host
