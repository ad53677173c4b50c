#pragma once
// What distinguishes the two programs' services. Plain data, so the host stays one piece of code.
#include <cstdint>
#include <string>

namespace brivo::host {

enum class StartType : std::uint32_t { kAutomatic = 2, kOnDemand = 3 };  // SERVICE_*_START

// How a stop control that fails is judged: the feedback service treats "already stopped" as
// success (its sender stops the service it runs in), the update service only a sent control.
enum class StopRule { kStoppedCountsAsSuccess, kControlMustSucceed };

struct ServiceIdentity {
  std::wstring service_name;
  std::wstring display_name;
  StartType start_type;
  std::uint32_t controls_accepted;  // SERVICE_ACCEPT_* mask reported once running
  bool acts_on_preshutdown;         // besides stop
  StopRule stop_rule;
  bool exit_on_out_of_memory;       // a new-handler ends the process with exit code 1
};

inline constexpr std::uint32_t kDescriptionStringId = 120;
inline constexpr std::uint32_t kTaskDescriptionStringId = 110;
inline constexpr wchar_t kMissingLocalization[] = L"MISSING LOCALIZATION";

const ServiceIdentity& FeedbackServiceIdentity();
const ServiceIdentity& UpdateServiceIdentity();

}  // namespace brivo::host
