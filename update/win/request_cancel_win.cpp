/*
 * Keeps the WinHTTP request handles still open, and whether a stop has come, under one mutex, so
 * each registered handle is closed once: by Close, by Cancel or by the destructor. After Cancel,
 * Add closes each new handle itself instead of registering it.
 */
#include "update/win/request_cancel_win.h"

#include <algorithm>

namespace brivo::update::win {

RequestCanceller::~RequestCanceller() {
  std::lock_guard<std::mutex> guard(lock_);
  for (HINTERNET h : open_) api_.CloseHandle(h);
  open_.clear();
}

bool RequestCanceller::Add(HINTERNET request) {
  std::lock_guard<std::mutex> guard(lock_);
  if (cancelled_) {
    // A refused handle never enters open_, so a later Close on it finds nothing and closes
    // nothing.
    api_.CloseHandle(request);
    return false;
  }
  open_.push_back(request);
  return true;
}

bool RequestCanceller::IsOpen(HINTERNET request) const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::find(open_.begin(), open_.end(), request) != open_.end();
}

void RequestCanceller::Close(HINTERNET request) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = std::find(open_.begin(), open_.end(), request);
  if (it == open_.end()) return;  // the stopping side closed it
  open_.erase(it);
  api_.CloseHandle(request);
}

void RequestCanceller::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  cancelled_ = true;
  for (HINTERNET h : open_) api_.CloseHandle(h);
  open_.clear();
}

bool RequestCanceller::cancelled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancelled_;
}

}  // namespace brivo::update::win
