/*
 * Wires the Windows implementations (WinHTTP, crypt32, process creation, the process-wide
 * settings, registry and log) into the platform-independent update check and runs it once. The
 * overloads chain down: the no-argument form uses the compiled-in TrustAnchor, and the anchor-only
 * form adds NoStop. The full form builds every dependency on its own stack, so each one lives for
 * exactly one RunUpdateCheck call. One canceller is shared by the stop watch and the HTTPS request
 * factory, so raising the stop signal cancels a request that is still in flight.
 */
#include "update/win/update_check_win.h"

#include "shared/win32/utf.h"
#include "shared/winhttp/winhttp_api.h"
#include "update/core/download.h"
#include "update/core/manifest.h"
#include "update/core/stop_watch.h"
#include "update/core/update_check.h"
#include "update/win/install_log_win.h"
#include "update/win/request_cancel_win.h"
#include "update/win/signature_api_win.h"
#include "update/win/update_adapters_win.h"
#include "update/win/update_process.h"

namespace brivo::update::win {

void RunProcessUpdateCheck() { RunProcessUpdateCheck(TrustAnchor()); }

void RunProcessUpdateCheck(std::span<const unsigned char> anchor) {
  RunProcessUpdateCheck(anchor, NoStop());
}

void RunProcessUpdateCheck(std::span<const unsigned char> anchor, const StopSignal& stop) {
  const UpdateSettings& settings = ProcessSettings();
  InstallLog& log = ProcessLog();
  // A stop ends the request in flight at once instead of when the server answers; the check
  // itself sees the stop at its next step boundary.
  RequestCanceller canceller(brivo::winhttp::RealWinHttpApi());
  // Declared after the canceller, so it is destroyed before it; its callback holds the canceller
  // by reference and must never run once the canceller is gone.
  const StopWatch watch(stop, [&canceller] { canceller.Cancel(); });
  WinHttpsRequestFactory https(brivo::winhttp::RealWinHttpApi(), &canceller);
  HttpsDocumentFetcher fetcher(https, settings.server_domain, log);
  ManifestReader manifests(fetcher, ProcessRegistry(), ProcessHasher(), log,
                           settings.is_64bit_os, stop);
  GuidApi guids;
  WinDownloadSystem files(guids);
  Crypt32PackageVerifier verifier(anchor);
  WinProcessLauncher launcher;
  PackageUpdater updater(DownloadDeps{https, settings.server_domain, files, verifier, log, stop,
                                      settings.package_size_limit},
                         launcher);
  UpdateState state = ProcessUpdateState();
  RunUpdateCheck(UpdateCheckDeps{settings, ProcessRegistry(), state, ProcessConfig(), log,
                                 manifests, updater, stop});
}

}  // namespace brivo::update::win
