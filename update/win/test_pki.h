#pragma once
// The test PKI made at build time (tools/testpki): its roots compiled into the test programs and
// its packages read from the build folder.
#include <span>
#include <string>
#include <string_view>

namespace brivo::update::win {

std::span<const unsigned char> TestTrustAnchor();   // "Brivo Test Root"
std::span<const unsigned char> OtherTrustAnchor();  // "Other Test Root"
// "Brivo Test Root" embedded from its PEM form (only in update_check_win_test).
std::span<const unsigned char> TestTrustAnchorFromPem();

namespace testing {

// A file of the build folder as the Windows side names it (drive Z: is the Linux root).
inline std::string WindowsPath(std::string_view linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out.push_back(c == '/' ? '\\' : c);
  return out;
}
inline std::string TestPkiFile(std::string_view name) {
  return WindowsPath(std::string(BRIVO_TESTPKI_DIR) + "/" + std::string(name));
}

}  // namespace testing
}  // namespace brivo::update::win
