/*
 * Checks that bare names resolve into, and load from, the system folder, and that names with a
 * directory part pass through unchanged. It also checks that entry points are found or reported as
 * null, and that a failed load leaves the object empty.
 */
#include "shared/win32/system_library.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cwctype>

namespace brivo::win {
namespace {

// Paths are compared after lowering both sides, since the loader may spell the module path in
// another case than the system folder query does.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  EXPECT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, folder)));
  return folder;
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

// Whether `module` is the system folder's `name`. A WOW64 process (the i686 build on 64-bit
// Windows) asks for system32 and is given syswow64; the loader may name the module either way.
::testing::AssertionResult IsSystemModule(HMODULE module, const std::wstring& name) {
  const std::wstring path = Lower(ModulePath(module));
  if (path == Lower(SystemFolder() + L"\\" + name)) return ::testing::AssertionSuccess();
#if !defined(_WIN64)
  wchar_t wow64[MAX_PATH] = {};
  // The call returns 0 on failure and the size needed when the buffer is too small, so only a
  // length strictly between 0 and MAX_PATH is used.
  const UINT length = ::GetSystemWow64DirectoryW(wow64, MAX_PATH);
  if (length > 0 && length < MAX_PATH && path == Lower(std::wstring(wow64) + L"\\" + name)) {
    return ::testing::AssertionSuccess();
  }
#endif
  return ::testing::AssertionFailure() << "loaded from " << ::testing::PrintToString(path);
}

TEST(SystemLibrary, BareNamesResolveToTheSystemFolder) {
  EXPECT_EQ(SystemLibrary::ResolvePath(L"crypt32.dll"), SystemFolder() + L"\\crypt32.dll");
  EXPECT_EQ(SystemLibrary::ResolvePath(L"C:\\elsewhere\\x.dll"), L"C:\\elsewhere\\x.dll");
  EXPECT_EQ(SystemLibrary::ResolvePath(L".\\x.dll"), L".\\x.dll");
  EXPECT_EQ(SystemLibrary::ResolvePath(L""), L"");
  // 300 characters plus the folder and a backslash exceed MAX_PATH, so the resolved path is empty.
  EXPECT_EQ(SystemLibrary::ResolvePath(std::wstring(300, L'a')), L"");
}

TEST(SystemLibrary, LoadsFromTheSystemFolderAndFindsEntryPoints) {
  SystemLibrary lib;
  ASSERT_TRUE(lib.Load("advapi32.dll"));
  EXPECT_TRUE(IsSystemModule(lib.get(), L"advapi32.dll"));
  EXPECT_NE(lib.Get<FARPROC>("CryptAcquireContextW"), nullptr);
  EXPECT_EQ(lib.Get<FARPROC>("NoSuchEntryPoint"), nullptr);

  // A second load replaces the first.
  ASSERT_TRUE(lib.Load("crypt32.dll"));
  EXPECT_TRUE(IsSystemModule(lib.get(), L"crypt32.dll"));
}

TEST(SystemLibrary, FullPathIsLoadedAsGivenAndMissingLibrariesFail) {
  SystemLibrary lib;
  const std::wstring full = SystemFolder() + L"\\kernel32.dll";
  ASSERT_TRUE(lib.Load(std::string(full.begin(), full.end())));
  // Load frees kernel32 before trying the missing library, so after the failure the object holds
  // nothing and Get returns null.
  EXPECT_FALSE(lib.Load("brivo_no_such_library.dll"));
  EXPECT_FALSE(static_cast<bool>(lib));
  EXPECT_EQ(lib.Get<FARPROC>("GetTickCount"), nullptr);
}

}  // namespace
}  // namespace brivo::win
