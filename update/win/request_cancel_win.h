#pragma once
// Ends the update check's HTTPS request in flight when the service stops. Closing a request
// handle is how a blocking WinHTTP call is ended from another thread; the handle is closed
// exactly once, by whichever side comes first: the stopping side (Cancel) or the request itself
// when it is done with it (Close). Every handle goes through one lock, so neither side can
// close it after the other.
#include <mutex>
#include <vector>

#include "shared/winhttp/winhttp_api.h"

namespace brivo::update::win {

class RequestCanceller {
 public:
  explicit RequestCanceller(brivo::winhttp::WinHttpApi& api) : api_(api) {}
  RequestCanceller(const RequestCanceller&) = delete;
  RequestCanceller& operator=(const RequestCanceller&) = delete;
  // Whatever is still registered is closed.
  ~RequestCanceller();

  // Registers a request handle just opened. Once cancelled the handle is closed at once and
  // the answer is false: a request begun after the stop never blocks.
  bool Add(HINTERNET request);
  // Whether the handle is still registered, that is not yet closed by Cancel. The request's
  // thread asks before each call, so that a call after the stop does not reach WinHTTP.
  bool IsOpen(HINTERNET request) const;
  // The request's own close: closes the handle unless Cancel already did.
  void Close(HINTERNET request);
  // The stopping side: closes every registered handle (a call blocked on one of them then
  // fails) and turns away every later Add.
  void Cancel();
  bool cancelled() const;

 private:
  brivo::winhttp::WinHttpApi& api_;
  mutable std::mutex lock_;
  std::vector<HINTERNET> open_;
  bool cancelled_ = false;
};

}  // namespace brivo::update::win
