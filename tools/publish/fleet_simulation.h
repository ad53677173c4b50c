#pragma once
// What one update check of each kind of installed machine does against a tree: the service's
// own RunUpdateCheck, run on a machine made from a fleet description (registry, player files'
// digests, configuration) with the tree as its server, the OpenSSL verifier and an installer
// launch that is recorded instead of made.
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/publish/server_tree.h"

namespace brivo::publish {

struct InstalledFlavour {
  std::int32_t id = 0;
  std::string version;  // the registry's "Version" text
  bool release = true;
  bool msi = false;
  std::string digest32;  // of the installed player files; empty: the file cannot be read
  std::string digest64;
};

enum class FleetMode { kSilent, kNotify, kDisabled };

struct MachineKind {
  std::string name;
  bool is_64bit = true;
  int os_class = 3;  // as the service classes Windows versions
  FleetMode mode = FleetMode::kSilent;
  std::uint32_t last_check_days_ago = 0;  // 0: never checked
  std::uint32_t update_attempts = 0;
  std::vector<InstalledFlavour> flavours;
};

bool ParseFleetDescription(const std::string& text, std::vector<MachineKind>& fleet,
                           std::string& error);

struct SimulationResult {
  std::vector<std::string> fetched;  // server paths, in order
  std::vector<std::string> entries;  // install-log entries, "[level] code ..."
  bool launched = false;
  std::string command_line;  // the installer's, when launched
  std::string package;       // the package it came from
  std::int32_t flavour = 0;
  bool patch = false;
  bool flagged = false;
  std::string why;  // no update: why; flagged: which flavour and where it looked
};

SimulationResult SimulateUpdateCheck(const MachineKind& kind, TreeSource& tree,
                                     std::span<const unsigned char> anchor);

// One line per kind, then the documents and entries indented below it.
void PrintSimulation(const MachineKind& kind, const SimulationResult& result, std::ostream& out);

}  // namespace brivo::publish
