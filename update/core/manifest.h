#pragma once
// The update server's three manifests: the current-major document, the version document and
// the patch document of a major version directory, read into the three flavour records.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/core/file_digest.h"
#include "update/core/https_fetch.h"
#include "update/core/install_log.h"
#include "update/core/player_flavour.h"
#include "update/core/registry.h"
#include "update/core/stop_signal.h"

namespace brivo::update {

// A version text (loudVer, loudVerBeta, minVer): four numbers separated by full stops. None
// when a full stop is missing, when the text is not UTF-8, or when it is longer than the 31
// UTF-16 characters a version holds (a longer text would be cut, and a cut text no longer
// names the version the numbers came from).
std::optional<PlayerVersion> ParseVersionText(std::string_view text);

// The C library's signed base-10 conversion into 32 bits (atoi): leading blanks and a sign,
// stops at the first non-digit, saturates on overflow.
std::int32_t StrToL32(std::string_view text);

// The three records in the order ActiveX, Plugin, Pepper (ids 1, 2, 3).
using FlavourSet = std::array<PlayerFlavour, 3>;

// What reading a patch entry needs to check the installed files.
struct PatchCheckContext {
  const Registry& registry;
  FileHasher& hasher;
  bool is_64bit_os;
};

// Reading one document's text; the codes are written to `log`. Exposed for the tests.
bool ReadCurrentMajorText(std::string_view text, const Registry& registry, InstallLog& log,
                          std::optional<FlavourSet>& flavours);
bool ReadVersionText(std::string_view text, PlayerFlavour& flavour, InstallLog& log,
                     std::optional<std::uint32_t>& check_frequency);
bool ReadPatchText(std::string_view text, PlayerFlavour& flavour, InstallLog& log,
                   const PatchCheckContext& check);

// The manifest side of one update check.
class ManifestReader {
 public:
  // A raised `stop` ends each pass before its next request.
  ManifestReader(DocumentFetcher& fetcher, const Registry& registry, FileHasher& hasher,
                 InstallLog& log, bool is_64bit_os, const StopSignal& stop = NoStop())
      : fetcher_(fetcher), registry_(registry), hasher_(hasher), log_(log),
        is_64bit_os_(is_64bit_os), stop_(stop) {}

  // Creates the three records and sets the frequency to 1; on failure
  // (kCurrentMajorFetchNoResponse, or kCurrentMajorUnreadable after the reason) no record exists.
  bool ReadCurrentMajor(std::optional<FlavourSet>& flavours,
                        std::optional<std::uint32_t>& check_frequency);
  // The version documents of the installed flavours; failures are logged and the pass goes on.
  void ReadVersionDocuments(FlavourSet& flavours, std::optional<std::uint32_t>& check_frequency);
  // The patch documents of the flavours for which `needs_update` holds. Each installed file is
  // hashed at most once in the pass, however many entries name it.
  void ReadPatchDocuments(FlavourSet& flavours,
                          const std::function<bool(const PlayerFlavour&)>& needs_update);

 private:
  // The pass's cache first, then the server. False when there is no text to read.
  bool DocumentText(std::map<std::string, std::string>& cache, const std::string& path,
                    std::string& text);

  DocumentFetcher& fetcher_;
  const Registry& registry_;
  FileHasher& hasher_;
  InstallLog& log_;
  bool is_64bit_os_;
  const StopSignal& stop_;
};

}  // namespace brivo::update
