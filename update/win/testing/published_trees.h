#pragma once
// The update server trees `publish build` made at build time for the end-to-end tests, from the
// release descriptions in update/win/testing/releases (signed by the test PKI's signer), as the
// Windows side names them. None when the build was given no native publish program
// (BRIVO_PUBLISH_TOOL): the tests that serve them then skip, saying so.
#include <filesystem>
#include <optional>
#include <string>

namespace brivo::update::win::testing {

// "release" (release.json) or "minimum" (minimum.json): the folder holding the tree's "pub".
inline std::optional<std::filesystem::path> PublishedTree(const std::string& name) {
#ifdef BRIVO_PUBLISHED_TREES
  // Drive Z: is the Linux root.
  const std::filesystem::path tree = std::string("Z:") + BRIVO_PUBLISHED_TREES + "/" + name;
  std::error_code ec;
  if (std::filesystem::is_directory(tree / "pub", ec)) return tree;
#else
  (void)name;
#endif
  return std::nullopt;
}

// A file beside the descriptions (the player files a patch entry was made for).
inline std::filesystem::path PublishedDescriptionFile(const std::string& name) {
#ifdef BRIVO_PUBLISHED_TREES
  return std::filesystem::path(std::string("Z:") + BRIVO_PUBLISHED_TREES + "/description/" + name);
#else
  return std::filesystem::path(name);
#endif
}

inline constexpr char kNoPublishedTree[] =
    "no update server tree made by publish: configure the Windows build with "
    "-DBRIVO_PUBLISH_TOOL=<a native build's tools/publish/publish> (scripts/test.sh does)";

}  // namespace brivo::update::win::testing
