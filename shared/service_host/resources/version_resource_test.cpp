// Every program that runs on a user's machine carries the version resource the Properties page
// shows: file and product version from the build's version setting, company, product, file
// description and original file name. Read back through version.dll, as Explorer reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "brivo_version.h"
#include "shared/win32/utf.h"

namespace {

struct Program {
  const char* unix_path;
  const wchar_t* file_name;
  const wchar_t* description;
};

constexpr Program kPrograms[] = {
#include "versioned_programs.inc"
};

// A build path as Wine shows it to the program (the Linux root is drive Z:).
std::wstring WindowsPath(const char* unix_path) {
  std::wstring out = L"Z:" + brivo::win::Widen(unix_path);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

std::wstring Text(std::vector<BYTE>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
  if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(VersionResource, EveryUserFacingProgramCarriesTheBuildVersion) {
  ASSERT_GE(std::size(kPrograms), 2u) << "the two services at least";
  const std::wstring version = brivo::win::Widen(BRIVO_VERSION_STRING);
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.unix_path);
    const std::wstring path = WindowsPath(program.unix_path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << ::GetLastError();
    std::vector<BYTE> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = (BRIVO_VERSION_MAJOR << 16) | BRIVO_VERSION_MINOR;
    const DWORD low = (BRIVO_VERSION_PATCH << 16) | BRIVO_VERSION_BUILD;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    EXPECT_EQ(Text(block, L"FileVersion"), version);
    EXPECT_EQ(Text(block, L"ProductVersion"), version);
    EXPECT_EQ(Text(block, L"CompanyName"), L"Velmont");
    EXPECT_EQ(Text(block, L"ProductName"), L"Velmont Brivo Player");
    EXPECT_EQ(Text(block, L"FileDescription"), program.description);
    EXPECT_EQ(Text(block, L"OriginalFilename"), program.file_name);
    EXPECT_EQ(Text(block, L"InternalName"), program.file_name);
  }
}

}  // namespace
