#include "update/win/install_log_win.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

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
  log.Write(LogLevel::kError, EventText(1234, 5u));
  log.Write(LogLevel::kError, EventText(1301));
  EXPECT_EQ(ReadFileBytes(folder.File("log")),
            Utf16Le(u"2021-3-5+7-8-9.4 [error] 1234 5\r\n2021-3-5+7-8-9.4 [error] 1301\r\n"));
}

TEST(AppendLogFile, MissingFolderDropsTheEntryAndNeverFails) {
  ScratchFolder folder;
  update::testing::FakeClock clock;
  AppendLogFile file(folder.File("Tessal\\Brivo\\BrivoInstall32.log"));
  InstallLog log(clock, file);
  log.Write(LogLevel::kError, EventText(1301));  // no "Tessal\Brivo": dropped silently
  EXPECT_FALSE(FileExists(folder.File("Tessal")));

  ASSERT_TRUE(MakeFolder(folder.File("Tessal")));
  ASSERT_TRUE(MakeFolder(folder.File("Tessal\\Brivo")));
  log.Write(LogLevel::kError, EventText(1301));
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
  log.Write(LogLevel::kError, EventText(1));
  HANDLE reader = ::CreateFileW(brivo::win::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  log.Write(LogLevel::kError, EventText(2));
  ::CloseHandle(reader);
  EXPECT_EQ(ParseInstallLog(ReadFileBytes(path)).records.size(), 2u);
}

// The ordering lock is a courtesy: when it cannot be made (the name is taken by another kind of
// object) the entry is written without it.
TEST(AppendLogFile, EntryIsWrittenWhenTheOrderingLockCannotBeMade) {
  ScratchFolder folder;
  brivo::win::UniqueHandle squatter(
      ::CreateEventW(nullptr, TRUE, FALSE, AppendLogFile::kAppendMutexName));
  ASSERT_TRUE(squatter);
  ASSERT_EQ(::CreateMutexW(nullptr, FALSE, AppendLogFile::kAppendMutexName), nullptr);
  AppendLogFile file(folder.File("log"));
  file.Append("entry");
  EXPECT_EQ(ReadFileBytes(folder.File("log")), "entry");
}

// Held by another writer of the service's own (a stuck process), the lock is waited for only a
// moment: the entry is written while the holder still holds it.
TEST(AppendLogFile, EntryIsWrittenWhileTheOrderingLockIsHeldElsewhere) {
  ScratchFolder folder;
  brivo::win::UniqueHandle taken(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  brivo::win::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  brivo::win::UniqueHandle written(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD holder_error = 0;
  std::thread holder([&] {
    brivo::win::UniqueHandle mutex = OpenAppendMutex(holder_error);
    if (mutex && ::WaitForSingleObject(mutex.get(), 10000) == WAIT_OBJECT_0) {
      ::SetEvent(taken.get());
      ::WaitForSingleObject(release.get(), 60000);
      ::ReleaseMutex(mutex.get());
    } else {
      ::SetEvent(taken.get());
    }
  });
  ASSERT_EQ(::WaitForSingleObject(taken.get(), 10000), WAIT_OBJECT_0);
  std::thread writer([&] {
    AppendLogFile file(folder.File("log"));
    file.Append("entry");
    ::SetEvent(written.get());
  });
  // The wait is bounded at 2 s; far more than that means the writer waits for the holder.
  const DWORD waited = ::WaitForSingleObject(written.get(), 10000);
  ::SetEvent(release.get());
  holder.join();
  writer.join();
  EXPECT_EQ(holder_error, 0u);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the entry waited for the holder to let go";
  EXPECT_EQ(ReadFileBytes(folder.File("log")), "entry");
}

std::wstring DescriptorOf(HANDLE object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  wchar_t* text = nullptr;
  std::wstring out = L"(not convertible)";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &text, nullptr)) {
    out = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return out;
}

// The ordering mutex lets only SYSTEM and Administrators open it, and is used again while it
// exists (it is the system's own). Wine runs every process as one user, so no other user's open
// can be refused here: the descriptor the mutex carries is read back instead, and compared with
// the one written out here (not with the constant the code uses, which a change would move
// along with it).
TEST(AppendLogFile, TheOrderingLockOpensOnlyForSystemAndAdministrators) {
  DWORD error = 0;
  brivo::win::UniqueHandle mutex = OpenAppendMutex(error);
  ASSERT_TRUE(mutex) << error;
  EXPECT_EQ(DescriptorOf(mutex.get()), L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)");
  brivo::win::UniqueHandle again = OpenAppendMutex(error);
  EXPECT_TRUE(again) << error;

  ScratchFolder folder;
  int refusals = 0;
  AppendLogFile file(folder.File("log"), [&](std::uint32_t) { ++refusals; });
  file.Append("a");
  EXPECT_EQ(refusals, 0);
  EXPECT_FALSE(file.LockRefused());
}

// Made first by another owner (here with the default descriptor, as any user could), the
// mutex is never waited for: one refusal per run, with the reason, and every entry written.
TEST(AppendLogFile, AnOrderingLockOfAnotherOwnerIsNotUsed) {
  brivo::win::UniqueHandle squatter(
      ::CreateMutexW(nullptr, TRUE, AppendLogFile::kAppendMutexName));
  ASSERT_TRUE(squatter);
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  DWORD error = 0;
  EXPECT_FALSE(OpenAppendMutex(error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_OWNER));

  ScratchFolder folder;
  std::vector<std::uint32_t> refusals;
  AppendLogFile file(folder.File("log"), [&](std::uint32_t e) { refusals.push_back(e); });
  for (const char* entry : {"a", "b", "c"}) file.Append(entry);
  EXPECT_EQ(refusals, std::vector<std::uint32_t>{ERROR_INVALID_OWNER});
  EXPECT_TRUE(file.LockRefused());
  EXPECT_EQ(ReadFileBytes(folder.File("log")), "abc");
  ::ReleaseMutex(squatter.get());
}

// Reports the owner a test chose and records every object it was asked about.
class FakeObjectOwners : public ObjectOwnerApi {
 public:
  std::uint32_t Owner(HANDLE object, std::vector<unsigned char>& sid) override {
    asked.push_back(object);
    sid = owner;
    return error;
  }
  std::vector<unsigned char> owner;
  std::uint32_t error = ERROR_SUCCESS;
  std::vector<HANDLE> asked;
};

std::vector<unsigned char> SidBytes(const wchar_t* text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text, &sid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  std::vector<unsigned char> out(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return out;
}

// Wine reports no owner for a mutex made with the default descriptor, so the test above only
// ever sees "no owner": whether SYSTEM and Administrators are told apart from any other owner
// can only be shown with a fake owner query. The mutex itself is real, under a name of this
// test's own, made first so that the name exists.
TEST(AppendLogFile, OnlyAnOrderingLockOwnedBySystemOrAdministratorsIsUsed) {
  struct Case {
    const char* owner;
    std::vector<unsigned char> sid;
    std::uint32_t query_error;
    bool used;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"SYSTEM", SidBytes(L"S-1-5-18"), ERROR_SUCCESS, true, ERROR_SUCCESS},
      {"Administrators", SidBytes(L"S-1-5-32-544"), ERROR_SUCCESS, true, ERROR_SUCCESS},
      {"another user", SidBytes(L"S-1-5-21-1004336348-1177238915-682003330-1001"), ERROR_SUCCESS,
       false, ERROR_INVALID_OWNER},
      {"Users", SidBytes(L"S-1-5-32-545"), ERROR_SUCCESS, false, ERROR_INVALID_OWNER},
      {"no owner", {}, ERROR_SUCCESS, false, ERROR_INVALID_OWNER},
      {"a failed query", SidBytes(L"S-1-5-18"), ERROR_ACCESS_DENIED, false, ERROR_ACCESS_DENIED},
  };
  const std::wstring name =
      L"Local\\BrivoInstallLogAppendOwnerTest-" + std::to_wstring(::GetCurrentProcessId());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    ASSERT_TRUE(c.owner == std::string("no owner") || !c.sid.empty());
    brivo::win::UniqueHandle first(::CreateMutexW(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(first);
    FakeObjectOwners owners;
    owners.owner = c.sid;
    owners.error = c.query_error;
    DWORD error = 0xFFFFFFFF;
    brivo::win::UniqueHandle mutex = OpenAppendMutex(name.c_str(), owners, error);
    EXPECT_EQ(static_cast<bool>(mutex), c.used);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(owners.asked.size(), 1u);
  }
  // A name that does not exist yet is made with the restricted descriptor: no owner to ask.
  FakeObjectOwners owners;
  DWORD error = 0xFFFFFFFF;
  brivo::win::UniqueHandle made = OpenAppendMutex(name.c_str(), owners, error);
  EXPECT_TRUE(made) << error;
  EXPECT_TRUE(owners.asked.empty());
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
