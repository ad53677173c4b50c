#include "shared/winhttp/testing/standin_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brivo::testing {

namespace fs = std::filesystem;

namespace {

// An unopenable or missing file reads as an empty string, so Records and EmptyConnections treat a
// missing file as no content.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path under files/ for a request path, or nothing when it would leave the folder.
fs::path FilePath(const fs::path& state, const std::string& path) {
  // relative_path drops the leading root and lexically_normal folds "." and "..". For example
  // "/docs/./a.txt" gives "docs/a.txt", while "/../x" stays "../x" and is rejected, as is "/",
  // which becomes empty.
  fs::path relative = fs::path(path).relative_path().lexically_normal();
  if (relative.empty() || *relative.begin() == "..") return {};
  return state / "files" / relative;
}

}  // namespace

std::optional<StandInServer> StandInServer::Find() {
  const char* state = std::getenv("BRIVO_STANDIN_STATE");
  if (state == nullptr || *state == '\0') return std::nullopt;
  std::string path = state;
  if (path[0] == '/') path = "Z:" + path;  // the Linux side's root is the prefix's Z: drive
  std::error_code ec;
  if (!fs::exists(fs::path(path) / "ready", ec)) return std::nullopt;
  return StandInServer(fs::path(path));
}

const char* StandInServer::MissingReason() {
  return "no HTTPS stand-in server runs (BRIVO_STANDIN_STATE unset or not ready): run through "
         "scripts/test.sh, which starts it (tools/testservers/README.md)";
}

void StandInServer::Script(const std::string& name_prefix, const std::string& method,
                           const std::string& path, const std::string& status,
                           const std::string& body, const std::string& headers) {
  char number[16];
  // The counter is per object and starts at 0, so the first call with prefix "t" writes
  // "t-0001.resp" and the second writes "t-0002.resp".
  std::snprintf(number, sizeof number, "-%04d", ++scripts_);
  const std::string name = name_prefix + number + ".resp";
  // Written aside and renamed in, so the server never reads half an answer.
  const fs::path tmp = state_ / (name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary);
    out << method << ' ' << path << ' ' << status << '\n' << headers << '\n' << body;
  }
  // The temporary file sits in state_ itself, and the rename moves it into script/. This overload
  // throws if the rename fails.
  fs::rename(tmp, state_ / "script" / name);
}

void StandInServer::RemoveScripts(const std::string& name_prefix) const {
  std::error_code ec;
  // A missing script folder only sets ec and yields no entries. Any name that starts with
  // name_prefix is removed, so "a" also removes files queued under "ab".
  for (const auto& entry : fs::directory_iterator(state_ / "script", ec)) {
    if (entry.path().filename().string().rfind(name_prefix, 0) == 0) fs::remove(entry.path(), ec);
  }
}

void StandInServer::PutFile(const std::string& path, const std::string& content) const {
  const fs::path target = FilePath(state_, path);
  // A path that would leave files/ is silently ignored.
  if (target.empty()) return;
  fs::create_directories(target.parent_path());
  // The temporary file sits beside the target, so the rename stays within one folder.
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << content;
  }
  fs::rename(tmp, target);
}

bool StandInServer::PutTree(const fs::path& tree) const {
  // File by file: the library's recursive copy refuses folders that already exist here.
  std::error_code ec;
  // Iteration, the relative-path step and each copy all share ec, so the first failure ends the
  // loop. Files already copied stay, and the function returns false.
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    // For example, tree/pub/app.js lands at files/pub/app.js. A directory is visited before its
    // contents, so the parent folder exists by the time its files are copied.
    const fs::path target = state_ / "files" / fs::relative(it->path(), tree, ec);
    if (ec) break;
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    }
  }
  return !ec;
}

void StandInServer::RemoveFile(const std::string& path) const {
  const fs::path target = FilePath(state_, path);
  std::error_code ec;
  // A path outside files/, or a file that is not there, is ignored.
  if (!target.empty()) fs::remove(target, ec);
}

std::vector<std::string> StandInServer::Records(const std::string& method,
                                                const std::string& path) const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(state_ / "records", ec)) {
    if (entry.path().extension() == ".req") files.push_back(entry.path());
  }
  // The files are ordered by their full path name before being filtered.
  std::sort(files.begin(), files.end());
  std::vector<std::string> found;
  const std::string first_line = method + " " + path + "\n";
  for (const fs::path& file : files) {
    std::string text = ReadFile(file);
    // Only an exact first line counts: the method, one space, the path and a newline. A path with
    // a query string or in different case therefore does not match.
    if (text.rfind(first_line, 0) == 0) found.push_back(std::move(text));
  }
  return found;
}

int StandInServer::EmptyConnections(const std::string& address) const {
  const std::string text = ReadFile(state_ / "connections.txt");
  const std::string key = address + " ";
  int count = 0;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if ((at == 0 || text[at - 1] == '\n') && text.compare(at + key.size(), 8, "request\n") != 0) {
      ++count;
    }
  }
  return count;
}

}  // namespace brivo::testing
