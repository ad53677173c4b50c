#pragma once
// The file operations of the data sender: reading dumps and aggregate files, writing aggregate
// files, marking them sent. The service's implementation runs every call as the interactive
// user and never follows a reparse point; a native one serves tests and the support tool.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brivo::feedback {

class SenderFileReader {
 public:
  virtual ~SenderFileReader() = default;
  // The file's size, or nothing when it cannot be determined.
  virtual std::optional<std::uint64_t> Size() = 0;
  // Up to `capacity` bytes; 0 at the end of the file or on a read error.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
  // True once a read has failed (as opposed to reaching the end).
  virtual bool Failed() const = 0;
};

class SenderFileWriter {
 public:
  virtual ~SenderFileWriter() = default;
  virtual bool Write(const char* bytes, std::size_t size) = 0;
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

class SenderFileSystem {
 public:
  virtual ~SenderFileSystem() = default;
  // `folder` and `name` joined with the system's separator.
  virtual std::string Join(const std::string& folder, const std::string& name) = 0;
  // Opens for reading while denying other writers, so a file still being written is never
  // read half-way (kBusy).
  virtual std::unique_ptr<SenderFileReader> OpenRead(const std::string& path,
                                                     OpenStatus& status) = 0;
  // Creates a file that must not exist yet (kExists when it does).
  virtual std::unique_ptr<SenderFileWriter> CreateNew(const std::string& path,
                                                      OpenStatus& status) = 0;
  // Creates or truncates a file; used for temporary files only.
  virtual std::unique_ptr<SenderFileWriter> CreateAlways(const std::string& path,
                                                         OpenStatus& status) = 0;
  // Moves `from` over `to`, replacing it.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // True when the file is gone afterwards.
  virtual bool Delete(const std::string& path) = 0;
};

}  // namespace brivo::feedback
