#pragma once
// Fakes for the folder, user and receiver tests: a user session whose profile is a scratch
// folder, and file calls that check they run as that user.
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "feedback/win/folder_api.h"
#include "feedback/win/interactive_user.h"

namespace brivo::feedback::testing {

// A fresh, empty folder under the temp folder, removed (without following links) at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag);
  ~ScratchFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Processes and profiles as a test sets them; impersonation only records that it is on (1) or
// off (0), and every Impersonate ('I') and Revert ('R') in order.
class FakeSession : public UserSessionApi {
 public:
  std::vector<ProcessEntry> Processes() override { return processes; }
  brivo::win::UniqueHandle OpenToken(DWORD process_id) override;
  bool Impersonate(HANDLE token) override;
  void Revert() override;
  std::wstring ProfileFolder(HANDLE token) override;
  brivo::win::UniqueHandle Duplicate(HANDLE token) override;

  std::vector<ProcessEntry> processes;
  std::map<DWORD, std::wstring> profiles;  // by process id
  std::set<DWORD> no_token;                // processes whose token cannot be opened
  std::set<DWORD> no_impersonation;
  int impersonating = 0;
  int impersonations = 0;
  int snapshot_walks = 0;
  std::string calls;

 private:
  std::map<HANDLE, DWORD> token_owner_;
};

// The real calls, each checked to run while the fake session impersonates; entries whose name
// is in `reparse_names` are reported as reparse points; NowUtc can be moved.
class CheckedFolderApi : public FolderApi {
 public:
  explicit CheckedFolderApi(FakeSession& session) : session_(session) {}
  bool MakeFolder(const std::wstring& path) override;
  bool List(const std::wstring& folder, std::vector<FolderEntry>& entries) override;
  bool RemoveFile(const std::wstring& path) override;
  bool RemoveFolder(const std::wstring& path) override;
  bool FolderEmpty(const std::wstring& path) override;
  DWORD Attributes(const std::wstring& path) override;
  brivo::win::UniqueHandle OpenFile(const std::wstring& path, DWORD access, DWORD share,
                                    DWORD disposition, DWORD attributes) override;
  std::uint64_t NowUtc() override { return now_shift + FolderApi::NowUtc(); }
  SYSTEMTIME LocalNow() override;

  std::set<std::wstring> reparse_names;
  bool open_read_only = false;  // files open, but every write to them fails
  std::uint64_t now_shift = 0;
  std::int64_t local_shift = 0;  // 100-ns units added to the local clock
  // The attributes each file was opened with, by path: Wine reports every dot-file as hidden,
  // so what was asked for is checked here rather than on the file.
  std::map<std::wstring, DWORD> open_attributes;
  int calls = 0;
  int calls_without_user = 0;
  std::vector<std::wstring> removed_folders;

 private:
  void Check() {
    ++calls;
    if (session_.impersonating <= 0) ++calls_without_user;
  }
  bool IsLink(const std::wstring& path) const;
  FakeSession& session_;
};

// Small file helpers on UTF-8 paths.
bool WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
bool MakeDir(const std::string& path);
std::vector<std::string> Names(const std::string& folder);  // without "." and ".."

}  // namespace brivo::feedback::testing
