#pragma once
// A release description made into the update server's tree, in memory, checked as the service
// will read it before anything is written.
#include <span>
#include <string>
#include <vector>

#include "tools/publish/openssl_signature.h"
#include "tools/publish/release_description.h"
#include "tools/publish/server_tree.h"

namespace brivo::publish {

// Signs each installer with `signer` (unused when every package comes signed), lays out the tree
// and checks it against `anchor` (DER). The tree is complete only when `problems` stays empty.
MemoryTree BuildReleaseTree(const ReleaseDescription& description, const Signer* signer,
                            std::span<const unsigned char> anchor, std::vector<Problem>& problems);

// Writes the tree under `root` (server paths below it). `root` must not exist or be empty, so
// nothing of an older release is left beside the new one.
bool WriteTree(const MemoryTree& tree, const std::string& root, std::string& error);

// The description needs a signer: some package is given as an installer.
bool NeedsSigner(const ReleaseDescription& description);

}  // namespace brivo::publish
