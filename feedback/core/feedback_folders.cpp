/*
 * Builds the player and feedback paths from the profile and the folder settings on every call, so
 * a changed profile or setting applies at once. It makes the folder chain down to the dated dump
 * folder, lists earlier days' dumps for the sender, and housekeeps and removes the data. Every
 * join, reach check, create, list and delete goes through the user's data tree. An empty profile
 * makes each method return empty, false or nothing.
 */
#include "feedback/core/feedback_folders.h"

namespace brivo::feedback {

namespace {

// Splits on backslashes and drops empty parts, so "AppData\\Roaming\" gives AppData and Roaming.
// An empty path gives no parts.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    if (!part.empty()) parts.emplace_back(part);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

}  // namespace

// A relative path with no parts leaves base unchanged, which is how UserPlayerFolder() names the
// player folder itself.
std::string FeedbackFolders::Below(const std::string& base, std::string_view relative) {
  std::string path = base;
  for (const std::string& part : SplitPath(relative)) path = tree_.Join(path, part);
  return path;
}

std::string FeedbackFolders::ApplicationDataFolder() {
  const std::string profile = user_.Profile();
  if (profile.empty()) return {};
  // A setting with no function counts as false. The local choice is read only when not on XP, so
  // XP ignores it.
  const bool xp = settings_.is_windows_xp && settings_.is_windows_xp();
  const bool local = !xp && settings_.enable_local_app_data && settings_.enable_local_app_data();
  return Below(profile, ApplicationDataPart(xp, local));
}

std::string FeedbackFolders::UserPlayerFolder(std::string_view relative) {
  const std::string app_data = ApplicationDataFolder();
  if (app_data.empty()) return {};
  return Below(Below(app_data, "Tessaline\\Brivo Player"), relative);
}

std::string FeedbackFolders::Today() {
  const LocalDate now = clock_.Today();
  return DatedFolderName(now.year, now.month, now.day);
}

// Joins and creates one name at a time from base, and an existing folder passes. For the roaming
// chain AppData, Roaming, Tessaline and so on, first_own is 2: a link at Roaming (index 1) is
// used, but one at Tessaline (index 2) returns false. Folders made before a failure stay.
bool FeedbackFolders::MakeFolders(const std::string& base, const Chain& chain) {
  std::string current = base;
  for (std::size_t i = 0; i < chain.names.size(); ++i) {
    current = tree_.Join(current, chain.names[i]);
    switch (tree_.CreateFolder(current)) {
      case OpenStatus::kOk:
      case OpenStatus::kExists:
        continue;
      case OpenStatus::kLink:
        // Above the player's folders a link is the system's (a redirected profile folder);
        // from them down nothing is created through one.
        if (i < chain.first_own) continue;
        return false;
      default:
        return false;
    }
  }
  return true;
}

bool FeedbackFolders::CreateFeedbackFolders() {
  const std::string profile = user_.Profile();
  if (profile.empty()) return false;
  return MakeFolders(profile, FolderChain({}));
}

FeedbackFolders::Chain FeedbackFolders::FolderChain(std::vector<std::string> below) {
  const bool xp = settings_.is_windows_xp && settings_.is_windows_xp();
  const bool local = !xp && settings_.enable_local_app_data && settings_.enable_local_app_data();
  Chain chain;
  chain.names = SplitPath(ApplicationDataPart(xp, local));
  // Marks where the player's own names begin, after the application-data parts. MakeFolders
  // accepts no link from this index on.
  chain.first_own = chain.names.size();
  for (const char* name : {"Tessaline", "Brivo Player", kFeedbackDataFolder, "Intermediate"}) {
    chain.names.emplace_back(name);
  }
  for (std::string& name : below) chain.names.push_back(std::move(name));
  return chain;
}

std::string FeedbackFolders::TodayDumpFolder() {
  const std::string profile = user_.Profile();
  const std::string intermediate = UserPlayerFolder(kIntermediateFolder);
  if (profile.empty() || intermediate.empty()) return {};
  const std::string day = Today();
  const std::string today = tree_.Join(intermediate, day);
  // An unreachable path yields empty, not a cut one.
  if (!tree_.Reaches(today)) return {};
  // Usually there already. The whole chain is made again when the user cleared the data tree
  // or "EnableLocalAppData" moved it; a failure shows when the dump file cannot be created.
  MakeFolders(profile, FolderChain({day}));
  // Returned whether or not the chain was made. With a linked Tessaline folder the name comes back
  // with nothing created.
  return today;
}

bool FeedbackFolders::ListFolder(const std::string& folder, std::vector<TreeEntry>& entries) {
  return tree_.Reaches(folder) && tree_.List(folder, entries);
}

std::vector<std::string> FeedbackFolders::PendingDumps() {
  const std::string intermediate = UserPlayerFolder(kIntermediateFolder);
  if (intermediate.empty()) return {};
  return ListPendingDumps(intermediate);
}

std::vector<std::string> FeedbackFolders::ListPendingDumps(const std::string& intermediate_folder) {
  // Removes emptied earlier days and expired files before the listing walks them.
  Housekeep();
  std::vector<std::string> dumps;
  std::vector<TreeEntry> days;
  if (!ListFolder(intermediate_folder, days)) return dumps;
  const std::string today = Today();
  for (const TreeEntry& day : days) {
    // Entries that IsEarlierDayFolder rejects are passed over, and today's folder is among them.
    if (!IsEarlierDayFolder(day, today)) continue;
    const std::string day_folder = tree_.Join(intermediate_folder, day.name);
    std::vector<TreeEntry> files;
    if (!ListFolder(day_folder, files)) continue;
    for (const TreeEntry& file : files) {
      // Subfolders and links inside a day never reach the sender, only plain files the tree
      // reaches.
      if (file.folder || file.link) continue;
      std::string full = tree_.Join(day_folder, file.name);
      if (tree_.Reaches(full)) dumps.push_back(std::move(full));
    }
  }
  return dumps;
}

void FeedbackFolders::Housekeep() {
  const std::string data_folder = UserPlayerFolder(kFeedbackDataFolder);
  const std::string intermediate = UserPlayerFolder(kIntermediateFolder);
  // Both paths come from the same profile, so a named data folder means the intermediate one is
  // named too.
  if (data_folder.empty()) return;
  const std::string today = Today();

  std::vector<TreeEntry> entries;
  // A failed listing here does not stop the day folders from being cleaned below.
  if (ListFolder(data_folder, entries)) {
    const std::uint64_t now = clock_.NowUtc();
    for (const TreeEntry& entry : entries) {
      if (!HousekeepingDeletes(entry, now)) continue;
      const std::string file = tree_.Join(data_folder, entry.name);
      if (tree_.Reaches(file)) tree_.Delete(file);
    }
  }

  std::vector<TreeEntry> days;
  if (!ListFolder(intermediate, days)) return;
  for (const TreeEntry& day : days) {
    if (!IsEarlierDayFolder(day, today)) continue;
    const std::string path = tree_.Join(intermediate, day.name);
    std::vector<TreeEntry> inside;
    // Only an earlier day that lists as empty is deleted. One still holding a dump, or one that
    // cannot be listed, stays.
    if (ListFolder(path, inside) && inside.empty()) tree_.Delete(path);
  }
}

std::vector<std::string> FeedbackFolders::AggregateFiles() {
  std::vector<std::string> names;
  const std::string data_folder = UserPlayerFolder(kFeedbackDataFolder);
  if (data_folder.empty()) return names;
  std::vector<TreeEntry> entries;
  if (!ListFolder(data_folder, entries)) return names;
  for (TreeEntry& entry : entries) {
    // Bare names, moved out of the listing, which is discarded afterwards.
    if (IsAggregateFileName(entry.name)) names.push_back(std::move(entry.name));
  }
  return names;
}

void FeedbackFolders::DeleteTree(const std::string& folder) {
  // The tree lists no linked folder: a link in place of a folder is removed itself below,
  // never what it points to.
  std::vector<TreeEntry> entries;
  if (ListFolder(folder, entries)) {
    for (const TreeEntry& entry : entries) {
      const std::string path = tree_.Join(folder, entry.name);
      if (!tree_.Reaches(path)) continue;
      // Recurses only into real folders; a file or a linked folder is deleted as an entry. Entries
      // out of reach are skipped, which leaves their folder non-empty.
      if (entry.folder && !entry.link) {
        DeleteTree(path);
      } else {
        tree_.Delete(path);
      }
    }
  }
  tree_.Delete(folder);  // fails, harmlessly, while something is left inside
}

void FeedbackFolders::RemoveFeedbackData() {
  const std::string data_folder = UserPlayerFolder(kFeedbackDataFolder);
  if (data_folder.empty()) return;
  // The port file is removed even when the data folder is out of reach.
  if (tree_.Reaches(data_folder)) DeleteTree(data_folder);
  RemovePortFile();
}

void FeedbackFolders::RemovePortFile() {
  const std::string port_file = UserPlayerFolder(kPortFileName);
  if (tree_.Reaches(port_file)) tree_.Delete(port_file);  // a missing file is no error
}

}  // namespace brivo::feedback
