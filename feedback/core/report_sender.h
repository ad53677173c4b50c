#pragma once
// Sending one aggregate file's request series to the analytics endpoint, and the delivery pass
// over every unsent aggregate file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "feedback/core/report_request.h"
#include "feedback/core/sender_clock.h"
#include "feedback/core/user_data_tree.h"

namespace brivo::feedback {

inline constexpr const char* kAnalyticsPath = "/b/ss//6";
inline constexpr std::chrono::seconds kFirstRetryDelay{300};
// A failed attempt that takes the attempt counter above this ends the send.
inline constexpr int kAttemptLimit = 3;

// One POST of a request document to the analytics path; the HTTP status, or 0 when no answer
// came (no connection, timeout, TLS failure).
class AnalyticsPoster {
 public:
  virtual ~AnalyticsPoster() = default;
  virtual int Post(const std::string& body) = 0;
};

// A poster for the analytics endpoint; null (or a throw) when it cannot be created.
using AnalyticsPosterFactory = std::function<std::unique_ptr<AnalyticsPoster>()>;

struct SendResult {
  bool success = false;
  int accepted = 0;
  int total = 0;
  int posts = 0;
};

// Posts the requests of `series` in order, each document built when it is posted, with a fresh
// visitor id. Status 2xx accepts a request;
// 0 and 400-599 are retried after 300 s, doubled after every retry, until the attempt counter
// passes the limit; anything else ends the send. Success: at least half accepted.
SendResult SendRequestList(ReportSeries& series, const AnalyticsPosterFactory& make_poster,
                           VisitorIdSource& ids, SenderClock& clock);

struct DeliverySummary {
  int sent = 0;              // files whose series was accepted
  int skipped = 0;           // already sent or unreadable
  int empty = 0;             // nothing to send: marked sent without a request
  bool ended_early = false;  // a send failed; the rest wait for the next cycle
};

// Every aggregate file of `names` (in that order) under `folder`: read, turned into a series,
// sent, marked. A failed send ends the pass; a file with nothing to send is marked and passed.
DeliverySummary RunDeliveryPass(UserDataTree& files, const std::string& folder,
                                const std::vector<std::string>& names,
                                const AnalyticsPosterFactory& make_poster, VisitorIdSource& ids,
                                SenderClock& clock);

}  // namespace brivo::feedback
