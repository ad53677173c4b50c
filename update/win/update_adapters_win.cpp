/*
 * Win32 implementations of the update check's interfaces. WinHttpsRequest runs its steps in order:
 * Open, Connect, OpenRequest, Send, Receive, then QueryDataAvailable and ReadData. Each step
 * records its error for LastError. When a canceller is given, the request handle is registered
 * with it, so a stop from another side closes the handle, and the current or next step reports
 * ERROR_WINHTTP_OPERATION_CANCELLED. WinDownloadSystem records the error of each file call in the
 * same way. The output files it hands out write their errors into its last_error_.
 */
#include "update/win/update_adapters_win.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "shared/win32/unique_handle.h"
#include "shared/win32/utf.h"
#include "update/win/signature_api_win.h"

namespace brivo::update::win {

namespace {

using brivo::win::Narrow;
using brivo::win::Widen;

}  // namespace

// ---- HTTPS ----

bool WinHttpsRequest::Record(bool ok) {
  // The error is read right after the call it belongs to; a success resets it to 0, so LastError
  // always describes the latest step.
  last_error_ = ok ? 0 : ::GetLastError();
  return ok;
}

bool WinHttpsRequest::Open(std::string_view user_agent) {
  session_ = brivo::winhttp::InternetHandle(api_, api_.Open(Widen(user_agent).c_str()));
  return Record(static_cast<bool>(session_));
}

bool WinHttpsRequest::Connect(std::string_view host) {
  // Uses the session that Open made, so Open must come first.
  connection_ = brivo::winhttp::InternetHandle(
      api_, api_.Connect(session_.get(), Widen(host).c_str(), INTERNET_DEFAULT_HTTPS_PORT));
  return Record(static_cast<bool>(connection_));
}

bool WinHttpsRequest::RequestHandle::Adopt(HINTERNET handle) {
  // Any earlier request handle is closed before the new one is taken.
  reset();
  // The canceller refuses the handle once a stop has come; handle_ then stays null.
  if (canceller_ != nullptr && !canceller_->Add(handle)) return false;
  handle_ = handle;
  return true;
}

HINTERNET WinHttpsRequest::RequestHandle::get() const {
  if (handle_ == nullptr || canceller_ == nullptr) return handle_;
  // A handle that the stopping side has already closed reads as null, so no WinHTTP call is made
  // with it.
  return canceller_->IsOpen(handle_) ? handle_ : nullptr;
}

void WinHttpsRequest::RequestHandle::reset() {
  // handle_ is cleared before the close, so a later reset or the destructor never closes the same
  // handle twice.
  HINTERNET old = std::exchange(handle_, nullptr);
  if (old == nullptr) return;
  if (canceller_ != nullptr) {
    canceller_->Close(old);
  } else {
    api_.CloseHandle(old);
  }
}

template <typename Call>
bool WinHttpsRequest::OnRequest(Call call) {
  HINTERNET request = request_.get();
  // A stop that came before this step fails it without calling WinHTTP.
  if (request == nullptr) {
    last_error_ = ERROR_WINHTTP_OPERATION_CANCELLED;
    return false;
  }
  const bool ok = call(request);
  const std::uint32_t error = ok ? 0 : ::GetLastError();
  // Closed by the stopping side while the call ran: whatever WinHTTP made of it, it was the
  // stop that ended the step.
  last_error_ = !ok && request_.get() == nullptr ? ERROR_WINHTTP_OPERATION_CANCELLED : error;
  return ok;
}

bool WinHttpsRequest::OpenRequest(std::string_view path) {
  HINTERNET request =
      api_.OpenRequest(connection_.get(), L"GET", Widen(path).c_str(), WINHTTP_FLAG_SECURE);
  // No handle was opened, so GetLastError describes the failure.
  if (request == nullptr) return Record(false);
  if (!request_.Adopt(request)) {
    // GetLastError would not describe a stop, so the cancelled code is set directly.
    last_error_ = ERROR_WINHTTP_OPERATION_CANCELLED;
    return false;
  }
  return Record(true);
}

bool WinHttpsRequest::Send() {
  return OnRequest([&](HINTERNET r) { return api_.SendRequest(r, nullptr, nullptr, 0) != FALSE; });
}

bool WinHttpsRequest::Receive() {
  return OnRequest([&](HINTERNET r) { return api_.ReceiveResponse(r) != FALSE; });
}

bool WinHttpsRequest::QueryDataAvailable(std::uint32_t& available) {
  DWORD n = 0;
  const bool ok = OnRequest([&](HINTERNET r) { return api_.QueryDataAvailable(r, &n) != FALSE; });
  // On failure available is 0 rather than a stale count.
  available = ok ? n : 0;
  return ok;
}

bool WinHttpsRequest::ReadData(char* buffer, std::uint32_t size, std::uint32_t& read) {
  DWORD n = 0;
  const bool ok =
      OnRequest([&](HINTERNET r) { return api_.ReadData(r, buffer, size, &n) != FALSE; });
  // read is set even on failure: 0 when the call did not run.
  read = n;
  return ok;
}

// ---- GUIDs and unique names ----

bool GuidApi::NewGuid(std::string& text) {
  GUID guid{};
  if (FAILED(::CoCreateGuid(&guid))) return false;
  wchar_t buffer[MAX_PATH] = {};
  // The count includes the terminator: a braced GUID gives 39, and n - 1 = 38 characters are kept.
  // A count of 0 gives "" but still true.
  const int n = ::StringFromGUID2(guid, buffer, MAX_PATH);
  text = n > 1 ? Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1))) : "";
  return true;
}

bool GuidApi::UniqueFileName(const std::string& folder, std::string& name) {
  wchar_t buffer[MAX_PATH] = {};
  // With 0 for the unique number, the system picks the number and creates an empty file of that
  // name, so the name stays reserved.
  if (::GetTempFileNameW(Widen(folder).c_str(), L"BPI", 0, buffer) == 0) return false;
  name = Narrow(buffer);
  return true;
}

// ---- files ----

namespace {

// Owns the file handle. It writes failures into the download system's last_error_ by reference, so
// it must not outlive that system.
class WinOutputFile : public OutputFile {
 public:
  WinOutputFile(HANDLE file, std::uint32_t& last_error) : file_(file), last_error_(last_error) {}
  ~WinOutputFile() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }
  WinOutputFile(const WinOutputFile&) = delete;
  WinOutputFile& operator=(const WinOutputFile&) = delete;
  bool Write(const char* data, std::size_t size) override {
    while (size > 0) {
      // WriteFile takes a DWORD count, so data goes out in pieces of at most 1 GiB: a 3 GiB buffer
      // takes three writes. A short write counts as a failure.
      const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!::WriteFile(file_, data, part, &written, nullptr) || written != part) {
        last_error_ = ::GetLastError();
        return false;
      }
      data += part;
      size -= part;
    }
    return true;
  }
  bool Close() override {
    const BOOL ok = ::CloseHandle(file_);
    // Marked closed whether or not CloseHandle succeeded, so the destructor never closes it again.
    file_ = INVALID_HANDLE_VALUE;
    if (!ok) last_error_ = ::GetLastError();
    return ok != FALSE;
  }

 private:
  HANDLE file_;
  std::uint32_t& last_error_;
};

}  // namespace

bool WinDownloadSystem::Record(bool ok) {
  last_error_ = ok ? 0 : ::GetLastError();
  return ok;
}

bool WinDownloadSystem::TempPath(std::string& path) {
  wchar_t buffer[kTempPathMaxChars] = {};
  const DWORD n = ::GetTempPathW(kTempPathMaxChars, buffer);
  if (n == 0) return Record(false);
  // When the buffer is too small GetTempPathW returns the size it needs, so any n of
  // kTempPathMaxChars or more means the path did not fit.
  if (n >= kTempPathMaxChars) {
    last_error_ = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  path = Narrow(std::wstring_view(buffer, n));
  return Record(true);
}

bool WinDownloadSystem::NewGuid(std::string& text) { return Record(guids_.NewGuid(text)); }

bool WinDownloadSystem::UniqueFileName(const std::string& folder, std::string& name) {
  return Record(guids_.UniqueFileName(folder, name));
}

bool WinDownloadSystem::DeleteFile(const std::string& path) {
  return Record(::DeleteFileW(Widen(path).c_str()) != FALSE);
}

bool WinDownloadSystem::CreateFolder(const std::string& path) {
  return Record(::CreateDirectoryW(Widen(path).c_str(), nullptr) != FALSE);
}

bool WinDownloadSystem::RemoveFolder(const std::string& path) {
  return Record(::RemoveDirectoryW(Widen(path).c_str()) != FALSE);
}

std::unique_ptr<OutputFile> WinDownloadSystem::CreateFile(const std::string& path) {
  // Share mode 0 opens the file for this writer alone; CREATE_ALWAYS empties a file that is
  // already there.
  HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Record(false);
    return nullptr;
  }
  Record(true);
  return std::make_unique<WinOutputFile>(file, last_error_);
}

std::string WinDownloadSystem::ReadWholeFile(const std::string& path, std::uint64_t max_bytes) {
  brivo::win::UniqueHandle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
  // An empty string is both the failure result and the result for an unusable size.
  if (!file) return Record(false), std::string();
  // The 64-bit size: a file of 4 GiB and more is not taken for its low 32 bits, and one that
  // the bound or a string cannot hold is never read.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Record(false), std::string();
  const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
  std::string data;
  // A size of 0 or over the bound returns "" without recording an error. For example, with a 1 MiB
  // bound a 2 MiB file gives "".
  if (bytes == 0 || bytes > max_bytes || bytes > data.max_size()) return {};
  data.resize(static_cast<std::size_t>(bytes));
  std::size_t have = 0;
  while (have < data.size()) {
    // Reads in pieces of at most 1 GiB, since ReadFile takes a DWORD count.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - have, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.get(), data.data() + have, piece, &got, nullptr)) {
      return Record(false), std::string();
    }
    // A file that shrank while being read: what is there is not the package.
    if (got == 0) return {};
    have += got;
  }
  return data;
}

std::string WinDownloadSystem::FullPath(std::string_view relative) {
  const std::wstring wide = Widen(relative);
  // The first call asks for the needed size, terminator included. The second returns the length
  // without it, so m >= n means the buffer was still too small.
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Record(false), std::string();
  std::wstring buffer(n, L'\0');
  const DWORD m = ::GetFullPathNameW(wide.c_str(), n, buffer.data(), nullptr);
  if (m == 0 || m >= n) return Record(false), std::string();
  buffer.resize(m);
  return Narrow(buffer);
}

// ---- process ----

bool WinProcessLauncher::Launch(const std::string& application, const std::string& command_line) {
  const std::wstring app = Widen(application);
  std::wstring line = Widen(command_line);  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Handles are not inherited; DETACHED_PROCESS gives the child no console.
  const BOOL ok = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE,
                                   DETACHED_PROCESS | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                                   &startup, &info);
  last_error_ = ok ? 0 : ::GetLastError();
  // info starts zeroed, so these closes are skipped when the launch failed. The launcher neither
  // waits for the process nor keeps it.
  if (info.hThread) ::CloseHandle(info.hThread);
  if (info.hProcess) ::CloseHandle(info.hProcess);
  return ok != FALSE;
}

// ---- verifier ----

Crypt32PackageVerifier::Crypt32PackageVerifier() : anchor_(TrustAnchor()) {}

bool Crypt32PackageVerifier::Verify(std::span<const unsigned char> data, std::string& content,
                                    std::uint32_t& system_error) {
  // VerifySignedPackage fills content; the outcome's flag and system error are passed on
  // unchanged.
  const VerifyOutcome outcome = VerifySignedPackage(data, content, anchor_);
  system_error = outcome.system_error;
  return outcome.ok;
}

}  // namespace brivo::update::win
