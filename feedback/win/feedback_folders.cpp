/*
 * Resolves and maintains the per-user feedback tree under the interactive user's profile: the
 * application-data folder, the player folder, FeedbackData and its dated Intermediate subfolders.
 * Paths are built as narrow strings and converted through WinPath, which rejects empty or
 * over-long results, and file-system calls run inside an InteractiveUser::Scope, with the profile
 * looked up before that scope opens. MakeFolders creates a FolderChain link by link, refusing
 * non-folders and links below the player's own folders. Listing, housekeeping and removal likewise
 * skip reparse points or only unlink them.
 */
#include "feedback/win/feedback_folders.h"

#include "feedback/core/feedback_paths.h"
#include "shared/win32/utf.h"

namespace brivo::feedback {

using brivo::win::Narrow;
using brivo::win::UniqueHandle;

namespace {


bool Missing(DWORD attributes) { return attributes == INVALID_FILE_ATTRIBUTES; }

// "~<aggregate file name>.marking", the temporary the sender marks a file through.
bool IsMarkingTemporary(const std::wstring& name) {
  // Requires at least one character between prefix and suffix: "~FeedbackData.marking" (13 + 8 =
  // 21 units) is rejected, "~FeedbackDataX.marking" is accepted.
  constexpr std::wstring_view kPrefix = L"~FeedbackData";
  constexpr std::wstring_view kSuffix = L".marking";
  return name.size() > kPrefix.size() + kSuffix.size() &&
         name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}
bool ReparsePoint(DWORD attributes) {
  return !Missing(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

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

std::optional<std::wstring> WinPath(const std::string& path) {
  std::wstring wide = brivo::win::Widen(path);
  // Rejects an empty result and any of kMaxPathUnits UTF-16 units or more.
  if (wide.empty() || wide.size() >= kMaxPathUnits) return std::nullopt;
  return wide;
}

std::string FeedbackFolders::ApplicationDataFolder() {
  const std::string profile = user_.Profile();
  if (profile.empty()) return {};
  // A missing settings function reads as false, and XP rules out the local location whatever the
  // setting says.
  const bool xp = settings_.is_windows_xp && settings_.is_windows_xp();
  const bool local = !xp && settings_.enable_local_app_data && settings_.enable_local_app_data();
  return JoinPath(profile, ApplicationDataPart(xp, local));
}

std::string FeedbackFolders::UserPlayerFolder(std::string_view relative) {
  const std::string app_data = ApplicationDataFolder();
  // Empty without a profile, so callers test for empty instead of getting a relative path.
  if (app_data.empty()) return {};
  return JoinPath(JoinPath(app_data, "Tessaline\\Brivo Player"), relative);
}

std::string FeedbackFolders::Today() {
  // Local time, so dated folders follow the local calendar day, not UTC.
  const SYSTEMTIME now = api_.LocalNow();
  return DatedFolderName(now.wYear, now.wMonth, now.wDay);
}

bool FeedbackFolders::MakeFolders(const std::string& base, const Chain& chain) {
  std::string current = base;
  for (std::size_t i = 0; i < chain.names.size(); ++i) {
    current = JoinPath(current, chain.names[i]);
    const std::optional<std::wstring> path = WinPath(current);
    if (!path) return false;
    if (api_.MakeFolder(*path)) continue;
    // Relies on api_.MakeFolder leaving the Win32 last error set when it fails; links made before
    // a failure stay in place.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    // Something of that name is there already: it has to be a folder to be of use, and from
    // the player's folders down a real one: nothing is created through a link.
    const DWORD attributes = api_.Attributes(*path);
    if (Missing(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    // Links before first_own, in the profile's own application-data part, are accepted.
    if (i >= chain.first_own && ReparsePoint(attributes)) return false;
  }
  return true;
}

bool FeedbackFolders::CreateFeedbackFolders() {
  const std::string profile = user_.Profile();
  if (profile.empty()) return false;
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return false;
  // An empty below stops the chain at Intermediate; false on no profile, failed impersonation or
  // any refused link.
  return MakeFolders(profile, FolderChain({}));
}

FeedbackFolders::Chain FeedbackFolders::FolderChain(std::vector<std::string> below) {
  // Computed as in ApplicationDataFolder so the chain matches the path UserPlayerFolder returns.
  const bool xp = settings_.is_windows_xp && settings_.is_windows_xp();
  const bool local = !xp && settings_.enable_local_app_data && settings_.enable_local_app_data();
  Chain chain;
  chain.names = SplitPath(ApplicationDataPart(xp, local));
  // first_own indexes "Tessaline": if the application-data part split into two names, it is 2, and
  // links are refused from "Tessaline" down.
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
  const std::string today = JoinPath(intermediate, day);
  // The dated path is checked before impersonating; today's name is the chain's last link, so
  // MakeFolders creates the returned folder itself.
  if (!WinPath(today)) return {};
  InteractiveUser::Scope as_user(user_);
  // Usually there already. The whole chain is made again when the user cleared the data tree
  // or "EnableLocalAppData" moved it; a failure shows when the dump file cannot be created.
  if (as_user.ok()) MakeFolders(profile, FolderChain({day}));
  return today;
}

bool FeedbackFolders::ListAsUser(const std::string& folder, std::vector<FolderEntry>& entries) {
  const std::optional<std::wstring> path = WinPath(folder);
  if (!path) return false;
  InteractiveUser::Scope as_user(user_);
  // False on an unconvertible path, failed impersonation or a failed listing.
  return as_user.ok() && api_.List(*path, entries);
}

std::vector<std::string> FeedbackFolders::PendingDumps() {
  const std::string intermediate = UserPlayerFolder(kIntermediateFolder);
  if (intermediate.empty()) return {};
  return ListPendingDumps(intermediate);
}

std::vector<std::string> FeedbackFolders::ListPendingDumps(const std::string& intermediate_folder) {
  // Expired files and empty past day folders go before the listing.
  Housekeep();
  std::vector<std::string> dumps;
  std::vector<FolderEntry> days;
  if (!ListAsUser(intermediate_folder, days)) return dumps;
  const std::wstring today = brivo::win::Widen(Today());
  // Today's folder is passed over, so only ended days are listed; each day yields its plain files,
  // in listing order.
  for (const FolderEntry& day : days) {
    // A linked folder would lead the sender to read and delete files outside the tree.
    if (!day.is_folder() || day.is_dot() || day.name == today || day.is_reparse_point()) continue;
    const std::string day_folder = JoinPath(intermediate_folder, Narrow(day.name));
    std::vector<FolderEntry> files;
    if (!ListAsUser(day_folder, files)) continue;
    for (const FolderEntry& file : files) {
      if (file.is_folder() || file.is_reparse_point()) continue;
      std::string full = JoinPath(day_folder, Narrow(file.name));
      // A file whose full path would fail WinPath is left out rather than passed on.
      if (WinPath(full)) dumps.push_back(std::move(full));
    }
  }
  return dumps;
}

void FeedbackFolders::Housekeep() {
  // Both paths first: the user is looked up outside the impersonation scope.
  const std::string data_folder = UserPlayerFolder(kFeedbackDataFolder);
  const std::string intermediate = UserPlayerFolder(kIntermediateFolder);
  // Nothing happens without a profile; intermediate is only checked later through WinPath.
  if (data_folder.empty()) return;
  const std::wstring today = brivo::win::Widen(Today());
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return;

  // The data folder is cleaned only when it exists as a real folder, not a link.
  if (const auto data = WinPath(data_folder)) {
    const DWORD attributes = api_.Attributes(*data);
    std::vector<FolderEntry> entries;
    if (!Missing(attributes) && !ReparsePoint(attributes) && api_.List(*data, entries)) {
      const std::uint64_t now = api_.NowUtc();
      for (const FolderEntry& entry : entries) {
        // A marking temporary is only ever open while the sender marks a file; one found here
        // was left by an interrupted marking and would otherwise stay for good.
        // The aggregation pass's own files are its to finish or remove, however old.
        const bool leftover = IsMarkingTemporary(entry.name);
        if (entry.is_folder() || IsPassFileName(Narrow(entry.name)) ||
            (!leftover && !AggregateFileExpired(now, entry.created))) {
          continue;
        }
        // Any other file AggregateFileExpired judges expired by creation time is removed, whatever
        // its name; a failed removal is not reported.
        if (const auto file = WinPath(JoinPath(data_folder, Narrow(entry.name)))) {
          api_.RemoveFile(*file);
        }
      }
    }
  }

  if (const auto folder = WinPath(intermediate)) {
    const DWORD attributes = api_.Attributes(*folder);
    std::vector<FolderEntry> days;
    // A missing, linked or unlistable Intermediate ends the housekeeping.
    if (Missing(attributes) || ReparsePoint(attributes) || !api_.List(*folder, days)) return;
    for (const FolderEntry& day : days) {
      if (!day.is_folder() || day.is_dot() || day.name == today || day.is_reparse_point()) {
        continue;
      }
      const auto path = WinPath(JoinPath(intermediate, Narrow(day.name)));
      // Only empty past day folders are removed; one still holding dumps is kept.
      if (path && api_.FolderEmpty(*path)) api_.RemoveFolder(*path);
    }
  }
}

// Bare names, not paths, of entries IsAggregateFileName accepts; empty without a profile or when
// listing fails.
std::vector<std::string> FeedbackFolders::AggregateFiles() {
  std::vector<std::string> names;
  const std::string data_folder = UserPlayerFolder(kFeedbackDataFolder);
  if (data_folder.empty()) return names;
  std::vector<FolderEntry> entries;
  if (!ListAsUser(data_folder, entries)) return names;
  for (const FolderEntry& entry : entries) {
    std::string name = Narrow(entry.name);
    if (IsAggregateFileName(name)) names.push_back(std::move(name));
  }
  return names;
}

// Opens no impersonation scope of its own; RemoveFeedbackData calls it inside one. Recursion
// follows the folder depth.
void FeedbackFolders::DeleteTree(const std::wstring& folder) {
  std::vector<FolderEntry> entries;
  if (api_.List(folder, entries)) {
    for (const FolderEntry& entry : entries) {
      if (entry.is_dot()) continue;
      const std::wstring path = folder + L"\\" + entry.name;
      // An entry skipped for length stays, so the final RemoveFolder of its parent fails and that
      // folder is kept.
      if (path.size() >= kMaxPathUnits) continue;
      if (!entry.is_folder()) {
        api_.RemoveFile(path);
      } else if (entry.is_reparse_point()) {
        api_.RemoveFolder(path);  // removes the link itself, never what it points to
      } else {
        DeleteTree(path);
      }
    }
  }
  api_.RemoveFolder(folder);  // fails, harmlessly, while something is left inside
}

void FeedbackFolders::RemoveFeedbackData() {
  const std::string data_folder = UserPlayerFolder(kFeedbackDataFolder);
  if (data_folder.empty()) return;
  {
    InteractiveUser::Scope as_user(user_);
    if (!as_user.ok()) return;
    if (const auto data = WinPath(data_folder)) {
      const DWORD attributes = api_.Attributes(*data);
      // A linked FeedbackData folder is only unlinked, never emptied.
      if (ReparsePoint(attributes)) {
        api_.RemoveFolder(*data);
      } else if (!Missing(attributes)) {
        DeleteTree(*data);
      }
    }
  }
  // Runs after the scope above has closed, since RemovePortFile opens its own; skipped when
  // impersonation failed.
  RemovePortFile();
}

void FeedbackFolders::RemovePortFile() {
  // The port file's name is taken relative to the player folder, like FeedbackData.
  const auto port_file = WinPath(UserPlayerFolder(kPortFileName));
  if (!port_file) return;
  InteractiveUser::Scope as_user(user_);
  if (as_user.ok()) api_.RemoveFile(*port_file);  // a missing file is no error
}

UniqueHandle FeedbackFolders::CreateUserFile(const std::string& path, DWORD access, DWORD share,
                                             DWORD disposition, DWORD attributes) {
  // An empty handle on an unconvertible path or failed impersonation; otherwise OpenFile's result,
  // with the arguments passed through unchanged.
  const std::optional<std::wstring> wide = WinPath(path);
  if (!wide) return {};
  InteractiveUser::Scope as_user(user_);
  if (!as_user.ok()) return {};
  return api_.OpenFile(*wide, access, share, disposition, attributes);
}

}  // namespace brivo::feedback
