#pragma once
// publish: builds the update server's tree from a release description, verifies a tree, and
// shows what each kind of installed machine will do against it.
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace brivo::publish {

// The build's trust anchor (DER), compiled in.
std::span<const unsigned char> BuildAnchor();

int RunPublishTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brivo::publish
