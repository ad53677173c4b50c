// A stand-in for the player installer: records how it was started and what it is, then exits.
// The result file is named by BRIVO_STUB_RESULT, or is "<own path>.result.txt". Three UTF-8
// lines: "command_line=...", "module=..." (its own full path), "sha256=..." (of its own file).
#include <windows.h>

#include <cstdio>
#include <string>

#include "shared/win32/utf.h"
#include "update/win/file_digest_win.h"

using brivo::win::Narrow;

int wmain() {
  wchar_t module[32768] = {};
  const DWORD len = ::GetModuleFileNameW(nullptr, module, 32768);
  const std::string own = Narrow(std::wstring(module, len));

  std::string digest;
  brivo::update::DigestFailure failure;
  if (!brivo::update::win::HashFile(own, false, digest, failure)) {
    digest = "failed " + std::to_string(failure.code);
  }

  std::wstring result;
  wchar_t env[32768] = {};
  const DWORD env_len = ::GetEnvironmentVariableW(L"BRIVO_STUB_RESULT", env, 32768);
  if (env_len > 0 && env_len < 32768) {
    result.assign(env, env_len);
  } else {
    result = std::wstring(module, len) + L".result.txt";
  }
  const std::string text = "command_line=" + Narrow(::GetCommandLineW()) + "\nmodule=" + own +
                           "\nsha256=" + digest + "\n";
  FILE* f = _wfopen(result.c_str(), L"wb");
  if (!f) return 2;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return (std::fclose(f) == 0 && ok) ? 0 : 2;
}
