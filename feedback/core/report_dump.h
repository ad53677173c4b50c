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
  // Of the bytes the next write would add, how many the dump's day may still take (charged to
  // it); unset: all of them.
  using Charge = std::function<std::uint64_t(std::uint64_t wanted)>;

  // Takes the connection's next bytes; `open` is called once, for the first of them. False
  // only when writing them failed just now.
  bool Take(const char* bytes, std::size_t length, const Opener& open, const Charge& charge = {});

  // Whether the file is open (made, and not yet closed by destroying the dump).
  bool open() const { return file_ != nullptr; }
  std::uint64_t written() const { return written_; }
  // Whether the dump takes nothing more: it holds kMaxDumpBytes, or its day's budget ran out
  // part-way. The connection need not be read any further.
  bool full() const { return written_ >= kMaxDumpBytes || cut_; }

 private:
  bool tried_ = false;  // creation was tried; `file_` stays empty when it failed
  std::unique_ptr<DataFileWriter> file_;
  bool failed_ = false;
  bool cut_ = false;
  std::uint64_t written_ = 0;
};

}  // namespace brivo::feedback
