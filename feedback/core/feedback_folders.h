#pragma once
// The feedback data folders under the interactive user's player folder:
//   P\A\Tessaline\Brivo Player                      user player folder (.feedback.cfg)
//     FeedbackData                                  aggregate files
//       Intermediate\dd-mm-yyyy\<uuid>              dump files, one dated folder per local day
// Every create, delete and enumeration goes through the user's data tree (as the interactive user,
// never through a link). Paths the tree cannot reach whole make the operation fail (or skip the
// entry) instead of being cut.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feedback/core/feedback_paths.h"
#include "feedback/core/feedback_ports.h"
#include "feedback/core/sender_clock.h"
#include "feedback/core/user_data_tree.h"

namespace brivo::feedback {

struct FolderSettings {
  std::function<bool()> is_windows_xp;
  std::function<bool()> enable_local_app_data;
};

// The clocks the folders are dated and housekept by; a test moves them.
class FolderClock {
 public:
  virtual ~FolderClock() = default;
  virtual std::uint64_t NowUtc() = 0;  // UTC, 100-ns units since 1601
  virtual LocalDate Today() = 0;
};

// Where the interactive user's profile is.
class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  // The profile folder, or empty while no interactive user can be used.
  virtual std::string Profile() = 0;
};

class FeedbackFolders : public UserFeedbackData {
 public:
  FeedbackFolders(ProfileSource& user, UserDataTree& tree, FolderSettings settings,
                  FolderClock& clock)
      : user_(user), tree_(tree), clock_(clock), settings_(std::move(settings)) {}

  // The tree every file of the feedback data is reached through.
  UserDataTree& tree() { return tree_; }

  std::string Profile() override { return user_.Profile(); }
  // P\A\Tessaline\Brivo Player, then "\" and `relative` when given; empty without a profile.
  std::string UserPlayerFolder(std::string_view relative = {});
  bool CreateFeedbackFolders() override;
  std::string FeedbackFolder() override { return UserPlayerFolder(kFeedbackDataFolder); }
  // Today's dated folder, created as the user with any missing parent (never through a link);
  // empty without a profile.
  std::string TodayDumpFolder();
  // Full paths of the dump files in dated folders other than today's (housekeeping first).
  std::vector<std::string> ListPendingDumps(const std::string& intermediate_folder);
  std::vector<std::string> PendingDumps() override;
  // Deletes aggregate files seven days after their creation day, leftover marking temporaries
  // ("~FeedbackData....marking") and emptied dated folders of earlier days.
  void Housekeep() override;
  // Names of the aggregate files in the feedback data folder.
  std::vector<std::string> AggregateFiles() override;
  void RemoveFeedbackData() override;
  // Deletes ".feedback.cfg" (the run work does when the worker returns).
  void RemovePortFile() override;

  // "%d-%m-%Y" of the current local date.
  std::string Today();

 private:
  // Folder names from the profile down: the application-data part, then the player's own
  // folders (from first_own on), then `below`.
  struct Chain {
    std::vector<std::string> names;
    std::size_t first_own = 0;
  };
  Chain FolderChain(std::vector<std::string> below);
  // `relative` (backslash-separated) below `base`, joined part by part as the tree joins.
  std::string Below(const std::string& base, std::string_view relative);
  std::string ApplicationDataFolder();
  bool MakeFolders(const std::string& base, const Chain& chain);
  bool ListFolder(const std::string& folder, std::vector<TreeEntry>& entries);
  void DeleteTree(const std::string& folder);

  ProfileSource& user_;
  UserDataTree& tree_;
  FolderClock& clock_;
  FolderSettings settings_;
};

}  // namespace brivo::feedback
