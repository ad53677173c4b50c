/*
 * Test doubles for the download steps that log and fail on demand. FakeFiles keeps file contents
 * in a map and appends a text for each call to calls. It fails the one call whose text equals fail
 * and then reports a code derived from the log length through LastError. FakeVerifier records
 * every buffer it checks, and FakeLauncher records each launch whatever its result.
 */
#pragma once
// A download's file system in memory, a verifier that accepts what starts with "SIGNED:", and a
// launcher that records what it was asked to start.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "update/core/download.h"

namespace brivo::update::testing {

class FakeFiles : public DownloadSystem {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> removed;
  std::vector<std::string> calls;
  // Matched against the whole logged text, path included, so "delete " plus a path fails only for
  // that path.
  std::string fail;  // the call that fails
  // Set to 1000 plus the number of logged calls: if the third logged call fails, this is 1003.
  // NewGuid and ReadWholeFile also log, so they count too.
  std::uint32_t error = 0;
  // NewGuid returns this directly instead of going through Fails, so fail cannot target "guid".
  bool guid_created = true;
  std::string guid = "{0F0E0D0C-0B0A-0908-0706-050403020100}";
  // Grows only after a Write; CreateFile's clear does not lower it.
  std::uint64_t largest_file = 0;  // the most bytes any file held
  bool read_back_throws = false;   // ReadWholeFile throws as a string too large to make does

  // Writes append to the map entry, so successive writes accumulate; Close stores nothing and can
  // only fail.
  class File : public OutputFile {
   public:
    File(FakeFiles& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    bool Write(const char* data, std::size_t size) override {
      if (fs_.Fails("write " + path_)) return false;
      // operator[] recreates the entry if it was deleted while this file was open.
      std::string& file = fs_.files[path_];
      file.append(data, size);
      fs_.largest_file = std::max<std::uint64_t>(fs_.largest_file, file.size());
      return true;
    }
    bool Close() override { return !fs_.Fails("close " + path_); }

   private:
    FakeFiles& fs_;
    std::string path_;
  };

  bool Fails(const std::string& call) {
    // Logged before the comparison, so calls also holds the call that failed.
    calls.push_back(call);
    if (call == fail) {
      error = 1000 + static_cast<std::uint32_t>(calls.size());
      return true;
    }
    return false;
  }
  std::uint32_t LastError() const override { return error; }
  bool TempPath(std::string& path) override {
    // Set even when the call then fails.
    path = "C:\\t\\";
    return !Fails("temp");
  }
  bool NewGuid(std::string& text) override {
    calls.push_back("guid");
    text = guid;
    return guid_created;
  }
  bool UniqueFileName(const std::string& folder, std::string& name) override {
    // The same name every time, so a second call hands back the same file, reset to empty.
    name = folder + "BPI1.tmp";
    if (Fails("unique")) return false;
    files[name] = "";
    return true;
  }
  bool DeleteFile(const std::string& path) override {
    if (Fails("delete " + path)) return false;
    // An unknown path returns false with error left as it was.
    return files.erase(path) == 1;
  }
  bool CreateFolder(const std::string& path) override {
    if (Fails("mkdir " + path)) return false;
    folders.push_back(path);
    return true;
  }
  bool RemoveFolder(const std::string& path) override {
    if (Fails("rmdir " + path)) return false;
    removed.push_back(path);
    return true;
  }
  std::unique_ptr<OutputFile> CreateFile(const std::string& path) override {
    if (Fails("create " + path)) return nullptr;
    files[path].clear();
    return std::make_unique<File>(*this, path);
  }
  std::string ReadWholeFile(const std::string& path, std::uint64_t max_bytes) override {
    calls.push_back("read " + path);
    if (read_back_throws) throw std::length_error("basic_string::_M_create");
    auto it = files.find(path);
    // A missing file and one over max_bytes both give an empty string, which looks the same as an
    // empty file.
    if (it == files.end() || it->second.size() > max_bytes) return std::string();
    return it->second;
  }
  std::string FullPath(std::string_view relative) override {
    return "C:\\windows\\system32\\" + std::string(relative);
  }
};

// Accepts data that starts with "SIGNED:" and hands back the rest.
class FakeVerifier : public PackageVerifier {
 public:
  std::vector<std::string> seen;
  bool throws = false;  // as a verification that cannot allocate its buffer does
  // A throw happens before anything is recorded. On acceptance, content is what follows the
  // 7-character prefix: "SIGNED:abc" gives "abc". On rejection, only system_error is written.
  bool Verify(std::span<const unsigned char> data, std::string& content,
              std::uint32_t& system_error) override {
    if (throws) throw std::length_error("vector::_M_default_append");
    const std::string s(reinterpret_cast<const char*>(data.data()), data.size());
    seen.push_back(s);
    if (!s.starts_with("SIGNED:")) {
      system_error = 0x8009200Du;  // CRYPT_E_UNEXPECTED_MSG_TYPE
      return false;
    }
    content = s.substr(7);
    return true;
  }
};

class FakeLauncher : public ProcessLauncher {
 public:
  bool ok = true;
  std::vector<std::pair<std::string, std::string>> launched;
  // Reports 2 whenever ok is false, even before any launch.
  std::uint32_t LastError() const override { return ok ? 0 : 2; }
  bool Launch(const std::string& app, const std::string& line) override {
    // Recorded even when the launch is made to fail.
    launched.emplace_back(app, line);
    return ok;
  }
};

}  // namespace brivo::update::testing
