/*
 * Tests the version and architecture tables row by row, then OsDescription's caching. A source
 * that counts and delays its reads shows that eight threads asking at once cause one read per
 * name. It also shows that an unreadable version is cached as unknown, and which facts make
 * IsWindowsXp true.
 */
#include "feedback/core/os_description.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brivo::feedback {
namespace {

// Product type values that the header does not define; anything other than kProductWorkstation
// classifies as a server.
constexpr std::uint8_t kServer = 3;  // VER_NT_SERVER
constexpr std::uint8_t kDomainController = 2;

struct VersionCase {
  WindowsVersionFacts facts;
  const char* name;
};

// Builds NT-platform facts in WindowsVersionFacts field order: major, minor, platform, suite,
// product, architecture, r2. The Windows 9x rows below spell out the fields instead.
WindowsVersionFacts Nt(std::uint32_t major, std::uint32_t minor, std::uint8_t product,
                       std::uint16_t suite = 0, std::uint16_t arch = kArchIntel,
                       bool r2 = false) {
  return {major, minor, kPlatformWin32Nt, suite, product, arch, r2};
}

TEST(ClassifyWindowsVersion, EveryRowOfTheTable) {
  // The rows sit on both sides of each branch. Versions 11.5 and 6.4 still map to the newest
  // names, while 5.3 and 7.0 map to unknown. Suite 0x8000 with another bit set misses Home Server
  // because the mask is compared exactly.
  const std::vector<VersionCase> cases = {
      {Nt(10, 0, kProductWorkstation), "Windows 10"},
      {Nt(11, 5, kProductWorkstation), "Windows 10"},
      {Nt(10, 0, kServer), "Windows 10 Server"},
      {Nt(10, 0, kDomainController), "Windows 10 Server"},
      {Nt(6, 3, kProductWorkstation), "Windows 8.1"},
      {Nt(6, 4, kProductWorkstation), "Windows 8.1"},
      {Nt(6, 3, kServer), "Windows 8.1 Server"},
      {Nt(6, 4, kServer), "Windows 8.1 Server"},
      {Nt(6, 2, kProductWorkstation), "Windows 8"},
      {Nt(6, 2, kServer), "Windows Server 2012"},
      {Nt(6, 1, kProductWorkstation), "Windows 7"},
      {Nt(6, 1, kServer), "Windows 2008r2"},
      {Nt(6, 0, kProductWorkstation), "Windows Vista"},
      {Nt(6, 0, kServer), "Windows Server 2008"},
      {Nt(5, 2, kServer, 0x8000), "Windows Home Server"},
      {Nt(5, 2, kServer, 0x8000 | 0x0010), "Windows Server 2003"},
      {Nt(5, 2, kServer, 0x8000 | 0x0010, kArchIntel, true), "Windows Server 2003r2"},
      {Nt(5, 2, kProductWorkstation, 0, kArchAmd64), "Windows XP"},
      {Nt(5, 2, kProductWorkstation, 0, kArchIntel), "Windows Server 2003"},
      {Nt(5, 2, kServer, 0, kArchAmd64, true), "Windows Server 2003r2"},
      {Nt(5, 2, kServer, 0, kArchIntel, false), "Windows Server 2003"},
      {Nt(5, 1, kProductWorkstation), "Windows XP"},
      {Nt(5, 1, kServer), "Windows XP"},
      {Nt(5, 0, kProductWorkstation), "Windows 2000"},
      {Nt(5, 3, kProductWorkstation), "Windows Unknown"},
      {Nt(4, 0, kProductWorkstation), "Windows NT"},
      {Nt(4, 90, kProductWorkstation), "Windows NT"},
      {{4, 0, kPlatformWin32Windows, 0, 0, kArchIntel, false}, "Windows 95"},
      {{4, 10, kPlatformWin32Windows, 0, 0, kArchIntel, false}, "Windows 95ME"},
      {{4, 90, kPlatformWin32Windows, 0, 0, kArchIntel, false}, "Windows 95ME"},
      {{4, 0, 0, 0, 0, kArchIntel, false}, "Windows Unknown"},
      {{4, 0, 3, 0, 0, kArchIntel, false}, "Windows Unknown"},
      {Nt(0, 0, kProductWorkstation), "Windows Unknown"},
      {Nt(3, 51, kProductWorkstation), "Windows Unknown"},
      {Nt(7, 0, kProductWorkstation), "Windows Unknown"},
      {Nt(9, 9, kServer), "Windows Unknown"},
  };
  for (const VersionCase& c : cases) {
    // SCOPED_TRACE labels a failure with the row's facts, since the rows have no names of their
    // own.
    SCOPED_TRACE(testing::Message() << c.facts.major << "." << c.facts.minor << " product "
                                    << int(c.facts.product_type) << " suite "
                                    << c.facts.suite_mask);
    EXPECT_EQ(ClassifyWindowsVersion(c.facts), c.name);
  }
}

TEST(ArchitectureName, EveryRowOfTheTable) {
  // Values between the named ones, such as 1 and 12, and the maximum 0xFFFF all fall to the
  // default.
  const std::vector<std::pair<std::uint16_t, const char*>> cases = {
      {0, "x86"},          {3, "PowerPC"},      {5, "ARM"},          {6, "IA_64"},
      {9, "x86_64"},       {12, "Arch Unknown"}, {1, "Arch Unknown"}, {0xFFFF, "Arch Unknown"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(ArchitectureName(value), name) << value;
  }
}

class CountingSource : public OsFactsSource {
 public:
  explicit CountingSource(std::optional<WindowsVersionFacts> facts, std::uint16_t arch)
      : facts_(facts), arch_(arch) {}
  std::optional<WindowsVersionFacts> ReadVersion() override {
    ++version_reads;
    // Widens the window in which a second caller could slip in.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return facts_;
  }
  std::uint16_t ReadArchitecture() override {
    ++arch_reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return arch_;
  }
  // The counters are atomic because every test thread can reach the source.
  std::atomic<int> version_reads{0};
  std::atomic<int> arch_reads{0};

 private:
  std::optional<WindowsVersionFacts> facts_;
  std::uint16_t arch_;
};

// Eight threads each ask for both names. Version 6.1 on a workstation gives Windows 7 and
// architecture 9 gives x86_64, and each source read must happen exactly once.
TEST(OsDescription, ConcurrentFirstCallsComputeEachNameOnce) {
  CountingSource source(Nt(6, 1, kProductWorkstation), kArchAmd64);
  OsDescription description(source);
  std::vector<std::string> versions(8), archs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      versions[i] = description.VersionName();
      archs[i] = description.ArchitectureName();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(source.version_reads, 1);
  EXPECT_EQ(source.arch_reads, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(versions[i], "Windows 7");
    EXPECT_EQ(archs[i], "x86_64");
  }
}

TEST(OsDescription, UnreadableVersionIsWindowsUnknownAndStaysCached) {
  // Architecture 12 has no name in the table, so it becomes Arch Unknown.
  CountingSource source(std::nullopt, 12);
  OsDescription description(source);
  EXPECT_EQ(description.VersionName(), "Windows Unknown");
  EXPECT_EQ(description.VersionName(), "Windows Unknown");
  EXPECT_EQ(description.ArchitectureName(), "Arch Unknown");
  EXPECT_EQ(source.version_reads, 1);
  // IsWindowsXp compares the cached name, so a cached unknown is never XP.
  EXPECT_FALSE(description.IsWindowsXp());
}

TEST(OsDescription, WindowsXpTest) {
  // XP is 5.1 with any product type, or 5.2 on a 64-bit workstation; a 64-bit server at 5.2 is
  // Windows Server 2003.
  const std::vector<std::pair<WindowsVersionFacts, bool>> cases = {
      {Nt(5, 1, kProductWorkstation), true},
      {Nt(5, 2, kProductWorkstation, 0, kArchAmd64), true},
      {Nt(5, 2, kServer, 0, kArchAmd64), false},
      {Nt(6, 1, kProductWorkstation), false},
      {Nt(5, 0, kProductWorkstation), false},
  };
  for (const auto& [facts, xp] : cases) {
    // Each row gets a fresh source and description, since a description keeps its first answer.
    CountingSource source(facts, facts.architecture);
    OsDescription description(source);
    EXPECT_EQ(description.IsWindowsXp(), xp) << facts.major << "." << facts.minor;
  }
}

}  // namespace
}  // namespace brivo::feedback
