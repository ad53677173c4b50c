#pragma once
// Names for the machine the service runs on: the Windows version name ("OS" of every usage
// aggregate) and the processor architecture name ("OSType"). The tables are pure functions; the
// cached, process-wide names read the system once through an OsFactsSource.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace brivo::feedback {

// Values as the Win32 headers define them; repeated here so the core stays platform-free.
inline constexpr std::uint8_t kProductWorkstation = 1;      // VER_NT_WORKSTATION
inline constexpr std::uint32_t kPlatformWin32Windows = 1;   // VER_PLATFORM_WIN32_WINDOWS
inline constexpr std::uint32_t kPlatformWin32Nt = 2;        // VER_PLATFORM_WIN32_NT
inline constexpr std::uint16_t kSuiteWhServer = 0x8000;     // VER_SUITE_WH_SERVER
inline constexpr std::uint16_t kArchIntel = 0;
inline constexpr std::uint16_t kArchPpc = 3;
inline constexpr std::uint16_t kArchArm = 5;
inline constexpr std::uint16_t kArchIa64 = 6;
inline constexpr std::uint16_t kArchAmd64 = 9;

// What the version classification looks at.
struct WindowsVersionFacts {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t platform_id = 0;
  std::uint16_t suite_mask = 0;
  std::uint8_t product_type = 0;
  std::uint16_t architecture = 0;
  bool server_r2 = false;  // GetSystemMetrics(SM_SERVERR2) != 0
};

inline constexpr const char* kWindowsUnknown = "Windows Unknown";
inline constexpr const char* kWindowsXp = "Windows XP";

std::string ClassifyWindowsVersion(const WindowsVersionFacts& facts);
std::string ArchitectureName(std::uint16_t architecture);

// Where the facts come from (the system, or a test).
class OsFactsSource {
 public:
  virtual ~OsFactsSource() = default;
  // Empty when the version cannot be read.
  virtual std::optional<WindowsVersionFacts> ReadVersion() = 0;
  virtual std::uint16_t ReadArchitecture() = 0;
};

// Each name is computed on first use, exactly once even when several threads ask at the same
// moment, and kept unchanged afterwards ("Windows Unknown" included).
class OsDescription {
 public:
  explicit OsDescription(OsFactsSource& source) : source_(source) {}
  OsDescription(const OsDescription&) = delete;
  OsDescription& operator=(const OsDescription&) = delete;

  std::string VersionName();
  std::string ArchitectureName();
  bool IsWindowsXp() { return VersionName() == kWindowsXp; }

 private:
  OsFactsSource& source_;
  std::once_flag version_once_;
  std::once_flag architecture_once_;
  std::string version_;
  std::string architecture_;
};

}  // namespace brivo::feedback
