#pragma once
// Small file helpers for the Windows tests: whole-file read and write, last-write times, and a
// scratch folder that is removed with everything in it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace SASM::win::testing {

// The file's bytes; nullopt-like false when it cannot be opened.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);
std::string ReadWholeFile(const std::wstring& path);
void WriteWholeFile(const std::wstring& path, std::string_view bytes);
bool Exists(const std::wstring& path);
// Sets the last-write time to now + offset (100 ns units, may be negative).
void SetLastWriteFromNow(const std::wstring& path, std::int64_t offset_ticks);
void RemoveTree(const std::wstring& path);

constexpr std::int64_t kSecond = 10'000'000;
constexpr std::int64_t kDay = 86'400 * kSecond;

// A fresh folder under the temporary folder, removed on destruction.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::wstring_view tag);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::string utf8() const;
  std::wstring operator/(std::wstring_view name) const { return path_ + L"\\" + std::wstring(name); }

 private:
  std::wstring path_;
};

}  // namespace SASM::win::testing
