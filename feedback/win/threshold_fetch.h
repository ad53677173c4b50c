#pragma once
// The threshold fetch as the service runs it: the download server of this build, the real
// HTTPS client and the real sleeper, into the process's shared threshold.
#include <cstdint>
#include <string_view>

#include "feedback/core/feedback_ports.h"
#include "feedback/core/threshold.h"
#include "shared/timing/sleeper.h"
#include "shared/winhttp/winhttp_api.h"

namespace brivo::feedback {

// One GET of the threshold file on host. Throws when the client cannot be made for host.
ThresholdResponse DownloadThresholdFile(std::string_view host,
                                        winhttp::WinHttpApi& api = winhttp::RealWinHttpApi());

// FetchThreshold from host into threshold: returns only once an accepted answer came (or an
// error was thrown), however long the server stays unreachable.
std::int32_t FetchThresholdFrom(std::string_view host, Sleeper& sleeper,
                                SharedThreshold& threshold,
                                winhttp::WinHttpApi& api = winhttp::RealWinHttpApi());

// From DownloadServerHost() into ProcessThreshold(): what the sender cycle calls.
std::int32_t FetchProcessThreshold();

// The process's threshold as the procedures see it.
class DownloadedThreshold : public ThresholdSource {
 public:
  std::int32_t Peek() override { return ProcessThreshold().Peek(); }
  std::int32_t Read() override { return ProcessThreshold().Read(); }
  std::int32_t Fetch() override { return FetchProcessThreshold(); }
};

// Entry routine of the "ThresholdValueGetterThread" thread: one FetchProcessThreshold; the
// argument is unused. Returns the thread's exit code, 0.
std::uint32_t ThresholdValueGetterThread(void* argument);

}  // namespace brivo::feedback
