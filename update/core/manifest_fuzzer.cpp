// Any bytes as one of the update server's documents (BRIVO_MANIFEST_READER: 1 current-major,
// 2 version, 3 patch): no crash, no leak, and whatever the reader writes to the install log
// reads back as exactly the entries it wrote, so that a document cannot forge an entry.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/core/install_log_reader.h"
#include "update/core/manifest.h"
#include "update/core/testing/fakes.h"

namespace {

using namespace brivo::update;

constexpr char kAxKey[] = "Software\\Tessaline\\BrivoPlayerActiveX";
constexpr char kPlayer[] = "C:\\p\\ax.ocx";

struct Machine {
  Machine() {
    registry.SetString(RegistryView::k32, kAxKey, "Version", "31.0.0.153");
    registry.SetString(RegistryView::k32, kAxKey, "PlayerPath", kPlayer);
    registry.SetString(RegistryView::k64, kAxKey, "PlayerPath", kPlayer);
    hasher.digests[kPlayer] = std::string(64, 'a');
  }
  testing::FakeRegistry registry;
  testing::FakeHasher hasher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Machine machine;
  machine.hasher.requests.clear();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  testing::RecordingLog rec;
  rec.log.SetVerbose(true);

#if BRIVO_MANIFEST_READER == 1
  std::optional<FlavourSet> flavours;
  if (ReadCurrentMajorText(text, machine.registry, rec.log, flavours) != flavours.has_value()) {
    __builtin_trap();
  }
#elif BRIVO_MANIFEST_READER == 2
  PlayerFlavour flavour = MakePlayerFlavour(machine.registry, kActiveX, 32, 33, {}, {});
  std::optional<std::uint32_t> frequency;
  if (!ReadVersionText(text, flavour, rec.log, frequency) && frequency) __builtin_trap();
#elif BRIVO_MANIFEST_READER == 3
  PlayerFlavour flavour = MakePlayerFlavour(machine.registry, kActiveX, 32, 33, {}, {});
  ReadPatchText(text, flavour, rec.log, PatchCheckContext{machine.registry, machine.hasher, true});
  if (flavour.patch_applicable && flavour.patch_package_path.empty()) __builtin_trap();
#else
#error BRIVO_MANIFEST_READER names the reader
#endif

  std::string bytes;
  for (const std::string& entry : rec.file.appends) bytes += entry;
  const ParsedLog log = ParseInstallLog(bytes);
  if (log.records.size() != rec.file.appends.size() || !log.problems.empty()) __builtin_trap();
  return 0;
}
