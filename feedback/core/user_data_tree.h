#pragma once
// The interactive user's data tree (the player folder and the feedback data below it) as the
// service touches it: list a folder, open a file for reading, create a file new and append to it,
// replace a file by a rename, delete. The service's implementation runs every call as the
// interactive user and never goes through a link; a native one serves tests and the support tool.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivo::feedback {

class DataFileReader {
 public:
  virtual ~DataFileReader() = default;
  // The file's size, or nothing when it cannot be determined.
  virtual std::optional<std::uint64_t> Size() = 0;
  // Up to `capacity` bytes; 0 at the end of the file or on a read error.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
  // True once a read has failed (as opposed to reaching the end).
  virtual bool Failed() const = 0;
};

class DataFileWriter {
 public:
  virtual ~DataFileWriter() = default;
  // Adds every byte at the end, or fails; after a failure nothing more is written.
  virtual bool Append(const char* bytes, std::size_t size) = 0;
  // Flushes and closes; false when anything written may be lost.
  virtual bool Close() = 0;
};

enum class OpenStatus {
  kOk,
  kMissing,  // nothing by that name
  kExists,   // exclusive creation found the name taken
  kBusy,     // another process still has the file open for writing
  kLink,     // a link or reparse point, never followed
  kFailed,   // any other reason
};

// A file created new: an ordinary one, or one hidden from the user's file listings.
enum class NewFile { kPlain, kHidden };

// One name in a listed folder.
struct TreeEntry {
  std::string name;
  bool folder = false;
  bool link = false;           // a link or reparse point (listed, never followed)
  std::uint64_t created = 0;   // UTC, 100-ns units since 1601 (0 where unknown)
};

class UserDataTree {
 public:
  virtual ~UserDataTree() = default;
  // `folder` and `name` joined with the system's separator.
  virtual std::string Join(const std::string& folder, const std::string& name) = 0;
  // False when the system cannot reach `path` whole (it is past the system's path limit): the
  // folders skip such an entry instead of acting on a cut name.
  virtual bool Reaches(const std::string& path) = 0;
  // The names in `folder` ("." and ".." left out), in the system's order; false when the folder
  // cannot be listed, or is itself a link.
  virtual bool List(const std::string& folder, std::vector<TreeEntry>& entries) = 0;
  // Opens for reading while denying other writers, so a file still being written is never
  // read half-way (kBusy).
  virtual std::unique_ptr<DataFileReader> OpenRead(const std::string& path,
                                                   OpenStatus& status) = 0;
  // Creates a file that must not exist yet (kExists when anything, a link included, has that
  // name); other processes may read it while it is written, none may write.
  virtual std::unique_ptr<DataFileWriter> CreateNew(const std::string& path, OpenStatus& status,
                                                    NewFile kind) = 0;
  std::unique_ptr<DataFileWriter> CreateNew(const std::string& path, OpenStatus& status) {
    return CreateNew(path, status, NewFile::kPlain);
  }
  // Creates a folder: kOk when made, kExists when a real folder has that name already, kLink
  // when a link has, kMissing without its parent, kFailed otherwise (a file of that name too).
  virtual OpenStatus CreateFolder(const std::string& path) = 0;
  // Moves `from` over `to`, replacing it; refused when either is a link.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // Removes a file, a link (never what it points to) or an empty folder; true when nothing has
  // the name afterwards.
  virtual bool Delete(const std::string& path) = 0;

  // For temporaries and files rewritten whole: whatever has the name is deleted (a link
  // itself, never its target), then the name is created new.
  std::unique_ptr<DataFileWriter> CreateAlways(const std::string& path, OpenStatus& status,
                                               NewFile kind = NewFile::kPlain) {
    if (!Delete(path)) {
      status = OpenStatus::kFailed;
      return nullptr;
    }
    return CreateNew(path, status, kind);
  }
};

}  // namespace brivo::feedback
