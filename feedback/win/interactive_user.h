#pragma once
// The user logged on interactively: found through the first "explorer.exe" process, kept for the
// life of the process together with a duplicate of that process's token, under which every file
// operation in the user's tree runs (the service is LocalSystem; the tree is the user's to
// change, so a link planted there must not turn a SYSTEM write or delete onto another file).
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "feedback/core/feedback_folders.h"
#include "shared/win32/unique_handle.h"

namespace brivo::feedback {

struct ProcessEntry {
  DWORD id = 0;
  std::wstring exe;
};

// The process, token and shell calls behind the search; a test replaces any of them.
class UserSessionApi {
 public:
  virtual ~UserSessionApi() = default;
  // Processes of a toolhelp snapshot, in snapshot order; empty when no snapshot could be taken.
  virtual std::vector<ProcessEntry> Processes();
  // OpenProcess and OpenProcessToken, both with all access; empty on failure.
  virtual brivo::win::UniqueHandle OpenToken(DWORD process_id);
  virtual bool Impersonate(HANDLE token);
  // RevertToSelf: false when the thread could not go back to the service's own identity.
  virtual bool Revert();
  // Ends the process at once (exit code 1) after a failed revert: the thread would go on as the
  // user, and no work may run in the wrong identity.
  virtual void EndProcess();
  // SHGetFolderPathW(CSIDL_PROFILE) for the token; empty on failure.
  virtual std::wstring ProfileFolder(HANDLE token);
  // An impersonation token that outlives the process it came from; empty on failure.
  virtual brivo::win::UniqueHandle Duplicate(HANDLE token);
};

UserSessionApi& RealUserSessionApi();

class InteractiveUser : public ProfileSource {
 public:
  explicit InteractiveUser(UserSessionApi& api) : api_(api) {}
  InteractiveUser(const InteractiveUser&) = delete;
  InteractiveUser& operator=(const InteractiveUser&) = delete;

  // The profile folder (UTF-8), or empty while no explorer process of a user can be used.
  // Once found it never changes.
  std::string Profile() override;

  // Impersonates the user on this thread for the scope's life. ok() is false (and nothing runs
  // as the user) when no user has been found or impersonation failed: callers then do nothing,
  // rather than act with the service's own rights.
  // Scopes nest on a thread: an inner scope finds the thread impersonating already and leaves
  // it so, and only the outermost one reverts. Otherwise the inner revert would let the rest
  // of the outer scope's work run as the service.
  class Scope {
   public:
    explicit Scope(InteractiveUser& user);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool ok() const { return ok_; }

   private:
    InteractiveUser& user_;
    bool ok_ = false;
  };

  // How many ok scopes are open on the calling thread (0: it runs as the service).
  static int ScopeDepth();

 private:
  std::string Find();
  // Reverts, or ends the process when that fails.
  void RevertOrEnd();

  UserSessionApi& api_;
  std::mutex mutex_;
  std::string profile_;
  brivo::win::UniqueHandle token_;
};

// The process-wide user, over the real calls.
InteractiveUser& TheInteractiveUser();
std::string InteractiveUserProfile();

}  // namespace brivo::feedback
