// The interactive user found for real: a copy of one of our programs started as
// "...\explorer.exe" stands in for the user's shell (a prefix without a desktop runs none).
#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>

#include "feedback/win/interactive_user.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {
namespace {

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

bool ExplorerRunning() {
  for (const ProcessEntry& p : RealUserSessionApi().Processes()) {
    if (p.exe == L"explorer.exe") return true;
  }
  return false;
}

// Copies the idle program under `name` into a folder of its own and starts it by full path;
// ends it and removes the copy when the test ends, pass or fail.
class FakeShell {
 public:
  explicit FakeShell(const std::wstring& name) {
    folder_ = L"C:\\fakeshell-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    path_ = folder_ + L"\\" + name;
    // The stand-in shell is built beside the other test helpers, in the testing folder.
    const std::wstring idle = OwnFolder() + L"\\..\\testing\\feedback_idle_process.exe";
    if (!CopyFileW(idle.c_str(), path_.c_str(), FALSE)) {
      return;
    }
    std::wstring command = L"\"" + path_ + L"\" 60";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(path_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process_)) {
      CloseHandle(process_.hThread);
      started_ = true;
    }
  }
  ~FakeShell() {
    if (started_) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
    }
    DeleteFileW(path_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  bool started() const { return started_; }

 private:
  std::wstring folder_, path_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

std::string OwnProfile() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path);
  return brivo::win::Narrow(path);
}

TEST(InteractiveUserOnWine, AStartedExplorerMakesTheProfileAppearAndImpersonationWork) {
  if (ExplorerRunning()) GTEST_SKIP() << "a real explorer.exe runs in this prefix";
  InteractiveUser user(RealUserSessionApi());
  EXPECT_EQ(user.Profile(), "");
  FakeShell shell(L"explorer.exe");
  ASSERT_TRUE(shell.started());
  std::string profile;
  for (int i = 0; i < 50 && profile.empty(); ++i) {
    profile = user.Profile();
    if (profile.empty()) Sleep(100);
  }
  EXPECT_EQ(profile, OwnProfile());
  InteractiveUser::Scope as_user(user);
  EXPECT_TRUE(as_user.ok());
  HANDLE thread_token = nullptr;
  EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread_token));
  if (thread_token) CloseHandle(thread_token);
}

TEST(InteractiveUserOnWine, AnExplorerNamedInOtherCaseIsNotTheUsersShell) {
  if (ExplorerRunning()) GTEST_SKIP() << "a real explorer.exe runs in this prefix";
  FakeShell shell(L"EXPLORER.EXE");
  ASSERT_TRUE(shell.started());
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    for (const ProcessEntry& p : RealUserSessionApi().Processes()) {
      if (_wcsicmp(p.exe.c_str(), L"explorer.exe") == 0) seen = true;
    }
    if (!seen) Sleep(100);
  }
  ASSERT_TRUE(seen);
  InteractiveUser user(RealUserSessionApi());
  EXPECT_EQ(user.Profile(), "");
}

}  // namespace
}  // namespace brivo::feedback
