#pragma once
// Scratch folders and files for the Windows tests.
#include <string>
#include <string_view>

namespace brivo::update::win::testing {

// A fresh folder under the temporary-files folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "\\" + std::string(name); }

 private:
  std::string path_;
};

bool WriteFileBytes(const std::string& path, std::string_view bytes);
std::string ReadFileBytes(const std::string& path);
bool MakeFolder(const std::string& path);
bool FileExists(const std::string& path);
// Deterministic test content: byte i is (i * 131 + 7) mod 256.
std::string PatternBytes(std::size_t size);

// A file of the 64-bit system folder, "C:\windows\system32\<name>", written and removed with
// file-system redirection switched off. For the i686 build on 64-bit Windows (a WOW64 process),
// where the same path otherwise leads to the 32-bit system folder: only the 64-bit view has it.
class SixtyFourBitSystemFile {
 public:
  SixtyFourBitSystemFile(std::string_view name, std::string_view bytes);
  ~SixtyFourBitSystemFile();
  SixtyFourBitSystemFile(const SixtyFourBitSystemFile&) = delete;
  SixtyFourBitSystemFile& operator=(const SixtyFourBitSystemFile&) = delete;
  bool written() const { return written_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool written_ = false;
};

}  // namespace brivo::update::win::testing
