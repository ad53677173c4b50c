#pragma once
// Fakes for the folder, user and receiver tests: a user session whose profile is a scratch
// folder, and file calls that check they run as that user.
#include <windows.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "feedback/win/feedback_folders_win.h"
#include "feedback/win/interactive_user.h"
#include "feedback/win/user_data_tree_win.h"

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
// off (0), and every Impersonate ('I') and Revert ('R') in order. A revert can be made to fail;
// ending the process is recorded ('E') instead of done.
class FakeSession : public UserSessionApi {
 public:
  std::vector<ProcessEntry> Processes() override { return processes; }
  brivo::win::UniqueHandle OpenToken(DWORD process_id) override;
  bool Impersonate(HANDLE token) override;
  bool Revert() override;
  void EndProcess() override;
  std::wstring ProfileFolder(HANDLE token) override;
  brivo::win::UniqueHandle Duplicate(HANDLE token) override;

  std::vector<ProcessEntry> processes;
  std::map<DWORD, std::wstring> profiles;  // by process id
  std::set<DWORD> no_token;                // processes whose token cannot be opened
  std::set<DWORD> no_impersonation;
  int impersonating = 0;
  int impersonations = 0;
  bool fail_revert = false;  // the thread stays impersonating
  int ended = 0;             // EndProcess calls
  int snapshot_walks = 0;
  std::string calls;

 private:
  std::map<HANDLE, DWORD> token_owner_;
};

// The real calls, each recorded with whether it ran while the fake session impersonated; names
// in `links` are reported as links (Wine cannot make links, so refusing them is checked through
// what this adapter reports and the flags it was asked with); failures can be injected per call.
class RecordingTreeCalls : public DataTreeCalls {
 public:
  explicit RecordingTreeCalls(FakeSession& session) : session_(session) {}

  brivo::win::UniqueHandle Open(const std::wstring& path, DWORD access, DWORD share,
                                DWORD disposition, DWORD flags) override;
  DWORD Attributes(const std::wstring& path) override;
  bool HandleAttributes(HANDLE file, DWORD& attributes) override;
  bool Size(HANDLE file, std::uint64_t& size) override;
  bool Read(HANDLE file, char* buffer, DWORD capacity, DWORD& got) override;
  bool Write(HANDLE file, const char* bytes, DWORD size, DWORD& written) override;
  bool Flush(HANDLE file) override;
  bool Move(const std::wstring& from, const std::wstring& to, DWORD flags) override;
  bool RemoveFile(const std::wstring& path) override;
  bool MakeFolder(const std::wstring& path) override;
  bool RemoveFolder(const std::wstring& path) override;
  bool Find(const std::wstring& folder, std::vector<FoundEntry>& entries) override;

  struct OpenCall {
    std::wstring name;  // the last part of the path
    DWORD access, share, disposition, flags;
  };
  // Every call in order: its name ("Open", "Write", ...) and whether it ran as the user.
  struct Call {
    std::string what;
    bool as_user;
  };
  std::vector<Call> log;
  std::vector<OpenCall> opens;
  // The flags and attributes each file was opened with, by full path: Wine reports every
  // dot-file as hidden, so what was asked for is checked here rather than on the file.
  std::map<std::wstring, DWORD> open_flags;
  std::vector<std::tuple<std::wstring, std::wstring, DWORD>> moves;  // names and flags
  std::vector<std::wstring> removes;                                 // file names
  std::vector<std::wstring> removed_folders;                         // full paths
  std::set<std::wstring> links;
  // Names another process holds open with delete sharing (a player reading the port file, a
  // scanner). As on Windows, deleting one succeeds but the name stays taken until that handle
  // closes, so creating it new fails with ERROR_ACCESS_DENIED; Wine frees the name at once, so
  // this adapter keeps it taken. A rename over it goes through.
  std::set<std::wstring> held_open;
  std::map<std::wstring, DWORD> fail_open;  // by name: the error the open fails with
  bool fail_read = false;
  bool fail_write = false;
  bool fail_flush = false;
  DWORD fail_remove = 0;
  int calls = 0;
  int calls_without_user = 0;
  std::function<void(const std::wstring& path)> on_open;  // called before each open

 private:
  void Note(const char* what) {
    const bool as_user = session_.impersonating > 0;
    ++calls;
    if (!as_user) ++calls_without_user;
    log.push_back({what, as_user});
  }
  FakeSession& session_;
  std::set<std::wstring> delete_pending_;  // held-open names deleted: taken until closed
};

// The local clock and the UTC clock of the folders, each moved by a test.
class ShiftedClock : public FolderClock {
 public:
  std::uint64_t NowUtc() override;
  LocalDate Today() override;
  std::uint64_t now_shift = 0;
  std::int64_t local_shift = 0;  // 100-ns units added to the local clock
};

// Small file helpers on UTF-8 paths.
bool WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
bool MakeDir(const std::string& path);
std::vector<std::string> Names(const std::string& folder);  // without "." and ".."

}  // namespace brivo::feedback::testing
