/*
 * Keeps the user data tree directly on local disk. Paths travel as UTF-8 strings and become
 * std::filesystem paths only inside each call. Files are read and written through stdio handles
 * that the reader and writer objects own. Each entry point checks the name itself with
 * symlink_status, so a symbolic link is reported rather than followed. All writers come from one
 * helper that opens with open() and then wraps the descriptor, so creation flags such as
 * exclusivity reach the system.
 */
#include "feedback/core/native_user_data_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace brivo::feedback {
namespace {

namespace fs = std::filesystem;

#ifndef O_BINARY
// Where the platform lacks the flag, zero leaves the open() flags unchanged, and only the explicit
// link check remains.
constexpr int O_BINARY = 0;
#endif
#ifndef O_NOFOLLOW
constexpr int O_NOFOLLOW = 0;
#endif

class FileReader : public DataFileReader {
 public:
  explicit FileReader(std::FILE* file) : file_(file) {}
  ~FileReader() override { std::fclose(file_); }
  // Measures by seeking to the end and then back to the start, so it rewinds the reader and should
  // be asked before reading; it is empty when either seek or ftell fails.
  std::optional<std::uint64_t> Size() override {
    if (std::fseek(file_, 0, SEEK_END) != 0) return std::nullopt;
    const long end = std::ftell(file_);
    if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
  }
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::fread(buffer, 1, capacity, file_);
    // A short count is a failure only when the stream's error flag is set; at end of file it just
    // returns fewer bytes, and failed_ stays set for every later call.
    if (n < capacity && std::ferror(file_)) failed_ = true;
    return n;
  }
  bool Failed() const override { return failed_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

class FileWriter : public DataFileWriter {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  ~FileWriter() override {
    if (file_) std::fclose(file_);
  }
  bool Append(const char* bytes, std::size_t size) override {
    if (!file_) return false;
    if (std::fwrite(bytes, 1, size, file_) != size) failed_ = true;
    return !failed_;
  }
  bool Close() override {
    if (!file_) return false;
    bool ok = !failed_ && std::fflush(file_) == 0;
    // fclose is the left operand, so it runs even when ok is already false. Clearing file_ makes a
    // second Close return false and stops the destructor from closing again.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
  }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

fs::path PathOf(const std::string& utf8) {
  // Builds from char8_t so the bytes are read as UTF-8 rather than in the narrow locale encoding;
  // Utf8Of converts back the same way.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool IsLink(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(PathOf(path), ec));
}

std::unique_ptr<DataFileWriter> OpenForWriting(const std::string& path, int flags,
                                                 OpenStatus& status) {
  if (IsLink(path)) {
    status = OpenStatus::kLink;
    return nullptr;
  }
  // O_CREAT with the caller's O_EXCL fails with EEXIST when the name is taken, which becomes
  // kExists. O_NOFOLLOW, where defined, has the system refuse a link as well.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_BINARY | O_NOFOLLOW | flags, 0644);
  if (fd < 0) {
    status = errno == EEXIST ? OpenStatus::kExists : OpenStatus::kFailed;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    status = OpenStatus::kFailed;
    return nullptr;
  }
  status = OpenStatus::kOk;
  return std::make_unique<FileWriter>(file);
}

}  // namespace

std::string NativeUserDataTree::Join(const std::string& folder, const std::string& name) {
  return Utf8Of(PathOf(folder) / PathOf(name));
}

std::unique_ptr<DataFileReader> NativeUserDataTree::OpenRead(const std::string& path,
                                                              OpenStatus& status) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(PathOf(path), ec);
  if (fs::is_symlink(st)) {
    status = OpenStatus::kLink;
    return nullptr;
  }
  // A name that does not exist gives kMissing rather than kFailed, so callers can tell absence
  // apart from an unreadable file.
  if (!fs::exists(st)) {
    status = OpenStatus::kMissing;
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    status = OpenStatus::kFailed;
    return nullptr;
  }
  status = OpenStatus::kOk;
  return std::make_unique<FileReader>(file);
}

// The NewFile kind is not looked at: every kind is an exclusive creation, so an existing name
// gives kExists.
std::unique_ptr<DataFileWriter> NativeUserDataTree::CreateNew(const std::string& path,
                                                             OpenStatus& status, NewFile) {
  return OpenForWriting(path, O_EXCL, status);
}

bool NativeUserDataTree::List(const std::string& folder, std::vector<TreeEntry>& entries) {
  std::error_code ec;
  const fs::path root = PathOf(folder);
  // The folder must be a directory itself, not a link to one. Entries are appended to whatever the
  // vector already holds, and an error partway keeps the ones already added.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return false;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::file_status st = it->symlink_status(ec);
    TreeEntry entry;
    entry.name = Utf8Of(it->path().filename());
    entry.link = fs::is_symlink(st);
    entry.folder = fs::is_directory(st);
    entries.push_back(std::move(entry));
  }
  return true;
}

OpenStatus NativeUserDataTree::CreateFolder(const std::string& path) {
  std::error_code ec;
  // create_directory returns false when nothing was made, including when the name exists; the
  // status checks below say why. A plain file in the way matches none of them and gives kFailed.
  if (fs::create_directory(PathOf(path), ec)) return OpenStatus::kOk;
  const fs::file_status st = fs::symlink_status(PathOf(path), ec);
  if (fs::is_symlink(st)) return OpenStatus::kLink;
  if (fs::is_directory(st)) return OpenStatus::kExists;
  if (!fs::exists(fs::symlink_status(PathOf(path).parent_path(), ec))) return OpenStatus::kMissing;
  return OpenStatus::kFailed;
}

bool NativeUserDataTree::Replace(const std::string& from, const std::string& to) {
  // The move is refused if either name is a link; an existing plain file at the target is replaced
  // by the rename.
  if (IsLink(from) || IsLink(to)) return false;
  std::error_code ec;
  fs::rename(PathOf(from), PathOf(to), ec);
  return !ec;
}

bool NativeUserDataTree::Delete(const std::string& path) {
  std::error_code ec;
  fs::remove(PathOf(path), ec);
  // Success means nothing remains under the name, so deleting a missing name is true. A non-empty
  // folder is not removed and gives false. A link is removed itself, not its target.
  return !fs::exists(fs::symlink_status(PathOf(path), ec));
}

}  // namespace brivo::feedback
