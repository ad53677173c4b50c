#pragma once
// One player connection's dump: the file is made when the connection's first bytes arrive (a
// connection that closes, or is closed for silence, having sent nothing leaves no file), the
// bytes are written unchanged and in order, and writing stops one byte past the sender's limit:
// that size still marks the dump as oversized, and no local process can fill the user's disk
// through one connection. After a failed write nothing more is written: a dump with a hole in
// the middle would decode as something the player never sent; a cut-off one fails cleanly.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "feedback/core/feedback_paths.h"
#include "feedback/core/user_data_tree.h"

namespace brivo::feedback {

// The most a dump holds.
inline constexpr std::uint64_t kMaxDumpBytes = kMaxReportFileBytes + 1;

class ReportDump {
 public:
  // Makes the dump's file; null when it cannot be made (the bytes are then dropped).
  using Opener = std::function<std::unique_ptr<DataFileWriter>()>;

  // Takes the connection's next bytes; `open` is called once, for the first of them. False
  // only when writing them failed just now.
  bool Take(const char* bytes, std::size_t length, const Opener& open);

  // Whether the file is open (made, and not yet closed by destroying the dump).
  bool open() const { return file_ != nullptr; }
  std::uint64_t written() const { return written_; }

 private:
  bool tried_ = false;  // creation was tried; `file_` stays empty when it failed
  std::unique_ptr<DataFileWriter> file_;
  bool failed_ = false;
  std::uint64_t written_ = 0;
};

}  // namespace brivo::feedback
