#include "update/win/install_log_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <thread>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"
#include "update/core/install_log_reader.h"
#include "update/core/testing/fakes.h"
#include "update/win/test_support.h"

namespace brivo::update::win {
namespace {

using testing::FileExists;
using testing::MakeFolder;
using testing::ReadFileBytes;
using testing::ScratchFolder;

std::string Utf16Le(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Runs a test body with the current directory set to a folder, restoring it afterwards.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& folder) {
    ::GetCurrentDirectoryW(MAX_PATH, saved_);
    ::SetCurrentDirectoryW(brivo::win::Widen(folder).c_str());
  }
  ~CurrentDirectory() { ::SetCurrentDirectoryW(saved_); }

 private:
  wchar_t saved_[MAX_PATH] = {};
};

TEST(AppendLogFile, GoldenLineOnDiskWithoutByteOrderMark) {
  ScratchFolder folder;
  update::testing::FakeClock clock;  // 5 March 2021, 07:08:09.004 UTC
  AppendLogFile file(folder.File("log"));
  InstallLog log(clock, file);
  log.Write(LogLevel::kError, "1234 5");
  log.Write(LogLevel::kError, "1301");
  EXPECT_EQ(ReadFileBytes(folder.File("log")),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] 1234 5\r\n2021-3-5+7-8-9.4 [error] 1301\r\n"));
}

TEST(AppendLogFile, MissingFolderDropsTheEntryAndNeverFails) {
  ScratchFolder folder;
  update::testing::FakeClock clock;
  AppendLogFile file(folder.File("Tessal\\Brivo\\BrivoInstall32.log"));
  InstallLog log(clock, file);
  log.Write(LogLevel::kError, "1301");  // no "Tessal\Brivo": dropped silently
  EXPECT_FALSE(FileExists(folder.File("Tessal")));

  ASSERT_TRUE(MakeFolder(folder.File("Tessal")));
  ASSERT_TRUE(MakeFolder(folder.File("Tessal\\Brivo")));
  log.Write(LogLevel::kError, "1301");
  EXPECT_EQ(ReadFileBytes(folder.File("Tessal\\Brivo\\BrivoInstall32.log")),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] 1301\r\n"));
}

TEST(InstallLogPath, BesideTheConfigurationFile) {
  EXPECT_EQ(InstallLogPathFor("C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg"),
            "C:\\windows\\syswow64\\Tessal\\Brivo\\BrivoInstall32.log");
  // An unknown configuration place gives no log at all, never a relative path.
  for (const char* odd : {"", "tvs.cfg", "Tessal\\Brivo\\tvs.cfg", "C:\\other\\tvs.cfg"}) {
    EXPECT_EQ(InstallLogPathFor(odd), "") << odd;
  }
  wchar_t system[MAX_PATH] = {};
  UINT n = ::GetSystemWow64DirectoryW(system, MAX_PATH);
  if (n == 0) n = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(ProcessInstallLogPath(),
            brivo::win::Narrow(std::wstring(system, n)) + "\\Tessal\\Brivo\\BrivoInstall32.log");
}

TEST(AppendLogFile, OpenReaderDoesNotBlockAWriter) {
  ScratchFolder folder;
  const std::string path = folder.File("log");
  update::testing::FakeClock clock;
  AppendLogFile file(path);
  InstallLog log(clock, file);
  log.Write(LogLevel::kError, "1");
  HANDLE reader = ::CreateFileW(brivo::win::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  log.Write(LogLevel::kError, "2");
  ::CloseHandle(reader);
  EXPECT_EQ(ParseInstallLog(ReadFileBytes(path)).records.size(), 2u);
}

// The ordering lock is a courtesy: when it cannot be made (the name is taken by another kind of
// object) or is held past the wait, the entry is still written.
TEST(AppendLogFile, EntryIsWrittenWithoutTheOrderingLock) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "lock held elsewhere" : "lock cannot be made");
    ScratchFolder folder;
    brivo::win::UniqueHandle squatter;
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder;
    if (held) {
      HANDLE taken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      holder = std::thread([&] {
        brivo::win::UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, AppendLogFile::kAppendMutexName));
        ::SetEvent(taken);
        ::WaitForSingleObject(release, 10000);
        ::ReleaseMutex(mutex.get());
      });
      ASSERT_EQ(::WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
      ::CloseHandle(taken);
    } else {
      squatter.reset(::CreateEventW(nullptr, TRUE, FALSE, AppendLogFile::kAppendMutexName));
      ASSERT_TRUE(squatter);
      ASSERT_EQ(::CreateMutexW(nullptr, FALSE, AppendLogFile::kAppendMutexName), nullptr);
    }
    AppendLogFile file(folder.File("log"));
    file.Append("entry");
    ::SetEvent(release);
    if (holder.joinable()) holder.join();
    ::CloseHandle(release);
    EXPECT_EQ(ReadFileBytes(folder.File("log")), "entry");
  }
}

TEST(AppendLogFile, TwoWritersAtOnceLeaveEveryLineWhole) {
  ScratchFolder folder;
  const std::string path = folder.File("log");
  constexpr int kPerWriter = 300;
  auto writer = [&](int id) {
    SystemClock clock;
    AppendLogFile file(path);  // each writer opens the file on its own, like two processes
    InstallLog log(clock, file);
    for (int i = 0; i < kPerWriter; ++i) {
      log.Write(LogLevel::kError, EventText(1000 + id, std::string(static_cast<std::size_t>(40 + i % 7), static_cast<char>('a' + id))));
    }
  };
  std::thread a(writer, 0);
  std::thread b(writer, 1);
  a.join();
  b.join();
  const ParsedLog parsed = ParseInstallLog(ReadFileBytes(path));
  EXPECT_TRUE(parsed.problems.empty());
  ASSERT_EQ(parsed.records.size(), 2u * kPerWriter);
  int counts[2] = {0, 0};
  for (const auto& r : parsed.records) {
    ASSERT_TRUE(r.code == 1000 || r.code == 1001) << r.text;
    const int id = *r.code - 1000;
    EXPECT_EQ(r.rest, std::string(r.rest.size(), static_cast<char>('a' + id)));
    ++counts[id];
  }
  EXPECT_EQ(counts[0], kPerWriter);
  EXPECT_EQ(counts[1], kPerWriter);
}

TEST(ProcessLog, StartsQuietAndUsesTheSystemClock) {
  EXPECT_FALSE(ProcessLog().verbose());
  const UtcTime now = ProcessClock().UtcNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_GT(ProcessClock().FileTimeNow(), 132'000'000'000'000'000ULL);
}

}  // namespace
}  // namespace brivo::update::win
