#include "feedback/win/interactive_user.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>

#include "shared/win32/utf.h"

namespace brivo::feedback {

using brivo::win::UniqueHandle;

std::vector<ProcessEntry> UserSessionApi::Processes() {
  std::vector<ProcessEntry> out;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    out.push_back({entry.th32ProcessID, entry.szExeFile});
  }
  return out;
}

UniqueHandle UserSessionApi::OpenToken(DWORD process_id) {
  UniqueHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, process_id));
  UniqueHandle token;
  if (process) OpenProcessToken(process.get(), TOKEN_ALL_ACCESS, token.put());
  return token;
}

bool UserSessionApi::Impersonate(HANDLE token) { return ImpersonateLoggedOnUser(token) != 0; }

bool UserSessionApi::Revert() { return RevertToSelf() != 0; }

void UserSessionApi::EndProcess() {
  std::printf("Feedback Service: RevertToSelf failed: %lu; ending the process\n", GetLastError());
  std::fflush(stdout);
  // Terminated rather than exited: no exit handler or DLL detach runs as the user.
  TerminateProcess(GetCurrentProcess(), 1);
}

std::wstring UserSessionApi::ProfileFolder(HANDLE token) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, token, SHGFP_TYPE_CURRENT, path))) return {};
  path[MAX_PATH - 1] = L'\0';
  return path;
}

UniqueHandle UserSessionApi::Duplicate(HANDLE token) {
  UniqueHandle copy;
  DuplicateTokenEx(token, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, nullptr,
                   SecurityImpersonation, TokenImpersonation, copy.put());
  return copy;
}

UserSessionApi& RealUserSessionApi() {
  static UserSessionApi api;
  return api;
}

std::string InteractiveUser::Profile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (profile_.empty()) profile_ = Find();
  return profile_;
}

std::string InteractiveUser::Find() {
  for (const ProcessEntry& process : api_.Processes()) {
    if (process.exe != L"explorer.exe") continue;  // exact, case-sensitive
    UniqueHandle token = api_.OpenToken(process.id);
    if (!token) continue;
    if (!api_.Impersonate(token.get())) continue;
    std::wstring profile = api_.ProfileFolder(token.get());
    RevertOrEnd();
    if (profile.empty()) continue;
    UniqueHandle kept = api_.Duplicate(token.get());
    // Without a token to act under, the profile would be of no safe use.
    if (!kept) continue;
    token_ = std::move(kept);
    return brivo::win::Narrow(profile);
  }
  return {};
}

namespace {
// Open ok scopes of this thread. The process has one interactive user, so an inner scope
// already runs as the user its outer scope impersonated.
thread_local int t_scope_depth = 0;
}  // namespace

int InteractiveUser::ScopeDepth() { return t_scope_depth; }

InteractiveUser::Scope::Scope(InteractiveUser& user) : user_(user) {
  HANDLE token = nullptr;
  {
    std::lock_guard<std::mutex> lock(user_.mutex_);
    token = user_.token_.get();
  }
  // The token is written once and never released while the process runs.
  if (token == nullptr) return;
  ok_ = t_scope_depth > 0 || user_.api_.Impersonate(token);
  if (ok_) ++t_scope_depth;
}

InteractiveUser::Scope::~Scope() {
  if (!ok_) return;
  // Only the outermost scope ends the impersonation.
  if (--t_scope_depth == 0) user_.RevertOrEnd();
}

void InteractiveUser::RevertOrEnd() {
  // As the documentation of RevertToSelf asks: a thread that cannot return to the service's
  // identity must not go on.
  if (!api_.Revert()) api_.EndProcess();
}

InteractiveUser& TheInteractiveUser() {
  static InteractiveUser user(RealUserSessionApi());
  return user;
}

std::string InteractiveUserProfile() { return TheInteractiveUser().Profile(); }

}  // namespace brivo::feedback
