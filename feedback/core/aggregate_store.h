#pragma once
// Writing aggregate files into the user's FeedbackData folder and marking them sent.
#include <cstdint>
#include <string>

#include "feedback/core/feedback_paths.h"
#include "feedback/core/user_data_tree.h"
#include "feedback/core/usage_aggregate.h"

namespace brivo::feedback {

// Writes one file per entry, in key order, named with `date` and `sequence` (advanced past
// every file written). A name that is already taken is never overwritten: the next free
// sequence number is used instead. Stops at the first file that cannot be created or written
// (a partly written file is removed). Returns the number of files written.
int WriteAggregateFiles(const UsageAggregate& aggregate, UserDataTree& files,
                        const std::string& folder, const std::string& date,
                        std::int32_t& sequence);

// Puts "#status=true" CR LF in front of the file `name` in `folder`, whatever its size: the
// marker and the old bytes are streamed into a temporary file that then replaces the original.
// False when the file could not be marked; it is then unchanged.
bool MarkAggregateFileSent(UserDataTree& files, const std::string& folder,
                           const std::string& name);

}  // namespace brivo::feedback
