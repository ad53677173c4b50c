#pragma once
// What the receiver may store in one dated folder: as many dumps and bytes as the sender reads of
// one day (the aggregation pass's own caps), and no more. Any local process can connect, and
// each connection is a file in the user's profile: without a daily bound 2,000 one-byte
// connections make 2,000 files in a minute, and forty make hundreds of MB. Past the budget the
// receiver accepts connections and closes them with nothing written.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "feedback/core/aggregation_commit.h"
#include "feedback/core/aggregation_pass.h"

namespace brivo::feedback {

class DumpBudget {
 public:
  explicit DumpBudget(std::size_t max_dumps = kMaxPassDumps,
                      std::uint64_t max_bytes = kMaxDatedFolderBytes)
      : max_dumps_(max_dumps), max_bytes_(max_bytes) {}

  // Whether `day` has been charged or seeded in this run.
  bool Knows(const std::string& day) const { return days_.count(day) != 0; }
  // What `day`'s folder held already when this run first met the day (an earlier run of the
  // service stored it): charged as if this run had.
  void Seed(const std::string& day, std::size_t dumps, std::uint64_t bytes);
  // Whether `day`'s folder may take another dump.
  bool Allows(const std::string& day) const;
  // A dump was made in `day`'s folder.
  void CountDump(const std::string& day);
  // How many of `wanted` bytes `day`'s folder may still take; they are charged to it.
  std::uint64_t TakeBytes(const std::string& day, std::uint64_t wanted);

  // Once per day, when the budget first runs out: whether to say so now (false afterwards).
  bool TellSpent(const std::string& day);

  std::size_t max_dumps() const { return max_dumps_; }
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  struct Usage {
    std::size_t dumps = 0;
    std::uint64_t bytes = 0;
    bool told = false;
  };
  // The day's usage; days other than this one and the one before are forgotten (a dump stays
  // open for minutes only, so no dump of an older day still writes).
  Usage& Of(const std::string& day);

  std::size_t max_dumps_;
  std::uint64_t max_bytes_;
  std::map<std::string, Usage> days_;
  std::string latest_;    // the day last charged
  std::string previous_;  // the one before it
};

}  // namespace brivo::feedback
