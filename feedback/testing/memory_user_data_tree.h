/*
 * Keeps file contents as strings keyed by full path and folders as a set of paths, so a file
 * exists only as a key in `files` and a folder only as a member of `folders`. Every call works on
 * those two containers directly. Readers and writers bind to the stored string itself, so bytes a
 * writer appends show up at once in the map and to any open reader.
 */
#pragma once
// A user data tree held in memory, for runs that take the sender's whole way many times a
// second (the pipeline fuzzer): files and folders by full path, "/" between names, no links.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "feedback/core/user_data_tree.h"

namespace brivo::feedback::testing {

class MemoryUserDataTree : public UserDataTree {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> folders;

  std::string Join(const std::string& folder, const std::string& name) override {
    return folder + "/" + name;
  }
  bool Reaches(const std::string&) override { return true; }
  // Only direct children are listed: files whose key starts with "folder/" are walked in map order
  // from the prefix and stop at the first key that doesn't match. Every folder is then scanned and
  // filtered, so files come before folders. For "r", "r/a" is kept and "r/a/b" is dropped.
  bool List(const std::string& folder, std::vector<TreeEntry>& entries) override {
    if (!folders.contains(folder)) return false;
    const std::string prefix = folder + "/";
    auto add = [&](const std::string& path, bool is_folder) {
      if (path.compare(0, prefix.size(), prefix) != 0) return;
      const std::string name = path.substr(prefix.size());
      if (name.find('/') == std::string::npos) entries.push_back({name, is_folder, false, 0});
    };
    for (auto it = files.lower_bound(prefix); it != files.end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      add(it->first, false);
    }
    for (const std::string& f : folders) add(f, true);
    return true;
  }
  std::unique_ptr<DataFileReader> OpenRead(const std::string& path, OpenStatus& status) override {
    const auto it = files.find(path);
    if (it == files.end()) {
      // A folder can't be opened as a file, which is reported as a failure rather than as missing.
      status = folders.contains(path) ? OpenStatus::kFailed : OpenStatus::kMissing;
      return nullptr;
    }
    status = OpenStatus::kOk;
    return std::make_unique<Reader>(it->second);
  }
  std::unique_ptr<DataFileWriter> CreateNew(const std::string& path, OpenStatus& status,
                                            NewFile) override {
    // The name counts as taken whether a file or a folder holds it.
    if (files.contains(path) || folders.contains(path)) {
      status = OpenStatus::kExists;
      return nullptr;
    }
    // A name without "/" has an empty parent, which counts only if "" was added to `folders`.
    if (!folders.contains(Parent(path))) {
      status = OpenStatus::kMissing;
      return nullptr;
    }
    status = OpenStatus::kOk;
    // The map entry is created empty here, so the file exists before anything is appended.
    return std::make_unique<Writer>(files[path]);
  }
  OpenStatus CreateFolder(const std::string& path) override {
    if (folders.contains(path)) return OpenStatus::kExists;
    if (files.contains(path)) return OpenStatus::kFailed;
    const std::string parent = Parent(path);
    // Top-level names have an empty parent and need none; "a/b" without "a" is reported missing.
    if (!parent.empty() && !folders.contains(parent)) return OpenStatus::kMissing;
    folders.insert(path);
    return OpenStatus::kOk;
  }
  bool Replace(const std::string& from, const std::string& to) override {
    const auto it = files.find(from);
    // Any file already at `to` is overwritten; the parent of `to` is not checked.
    if (it == files.end() || folders.contains(to)) return false;
    std::string bytes = std::move(it->second);
    files.erase(it);
    files[to] = std::move(bytes);
    return true;
  }
  bool Delete(const std::string& path) override {
    // A missing path also returns true; a folder is removed only when no file and no folder lies
    // beneath it.
    if (files.erase(path)) return true;
    if (folders.contains(path)) {
      const std::string prefix = path + "/";
      const auto inside = files.lower_bound(prefix);
      if (inside != files.end() && inside->first.compare(0, prefix.size(), prefix) == 0)
        return false;
      for (const std::string& f : folders)
        if (f.compare(0, prefix.size(), prefix) == 0) return false;
      folders.erase(path);
    }
    return true;
  }

  // Every folder on the way to `path`, made.
  void MakeFolders(const std::string& path) {
    // The search starts at index 1, so a leading "/" adds no empty name; "r/a/b" inserts "r",
    // "r/a" and "r/a/b".
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      folders.insert(path.substr(0, at));
    folders.insert(path);
  }

 private:
  static std::string Parent(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
  }
  class Reader : public DataFileReader {
   public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> Size() override { return bytes_.size(); }
    std::size_t Read(char* buffer, std::size_t capacity) override {
      // Returns 0 once every byte has been read.
      const std::size_t n = std::min(capacity, bytes_.size() - at_);
      std::memcpy(buffer, bytes_.data() + at_, n);
      at_ += n;
      return n;
    }
    bool Failed() const override { return false; }

   private:
    const std::string& bytes_;
    std::size_t at_ = 0;
  };
  class Writer : public DataFileWriter {
   public:
    explicit Writer(std::string& bytes) : bytes_(bytes) {}
    bool Append(const char* bytes, std::size_t size) override {
      bytes_.append(bytes, size);
      return true;
    }
    bool Close() override { return true; }

   private:
    std::string& bytes_;
  };
};

}  // namespace brivo::feedback::testing
