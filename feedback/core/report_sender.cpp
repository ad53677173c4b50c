#include "feedback/core/report_sender.h"

#include <exception>
#include <new>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregate_store.h"

namespace brivo::feedback {
namespace {

bool Retried(int status) { return status == 0 || (status >= 400 && status <= 599); }
bool Accepted(int status) { return status >= 200 && status <= 299; }

}  // namespace

SendResult SendRequestList(const std::vector<ReportEntry>& requests,
                           const AnalyticsPosterFactory& make_poster, VisitorIdSource& ids,
                           SenderClock& clock) {
  SendResult result;
  result.total = static_cast<int>(requests.size());
  if (requests.empty()) return result;
  try {
    std::unique_ptr<AnalyticsPoster> poster = make_poster();
    if (!poster) return result;
    int attempts = 0;
    std::chrono::seconds delay = kFirstRetryDelay;
    for (std::size_t current = 0; current < requests.size();) {
      const int status = poster->Post(BuildRequestDocument(requests[current], ids.NewVisitorId()));
      ++result.posts;
      if (Accepted(status)) {
        ++result.accepted;
        // 1, not 0: an entry after an accepted one gets two retries, the first entry three.
        attempts = 1;
        delay = kFirstRetryDelay;
        ++current;
      } else if (Retried(status)) {
        if (++attempts > kAttemptLimit) break;
        clock.Sleep(delay);
        delay *= 2;
      } else {
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    throw;  // out of memory ends the service, as everywhere else
  } catch (...) {
    result.success = false;
    return result;
  }
  result.success =
      static_cast<double>(result.accepted) / static_cast<double>(result.total) >= 0.5;
  return result;
}

DeliverySummary RunDeliveryPass(UserDataTree& files, const std::string& folder,
                                const std::vector<std::string>& names,
                                const AnalyticsPosterFactory& make_poster, VisitorIdSource& ids,
                                SenderClock& clock) {
  DeliverySummary summary;
  std::vector<ReportEntry> requests;
  for (const std::string& name : names) {
    const AggregateFileContent content = ReadAggregateFile(files, files.Join(folder, name));
    if (content.outcome != AggregateReadOutcome::kRead) {
      ++summary.skipped;
      continue;
    }
    requests.clear();
    BuildReportEntries(content.key, content.counts, requests);
    if (!SendRequestList(requests, make_poster, ids, clock).success) {
      summary.ended_early = true;
      return summary;
    }
    ++summary.sent;
    // A file that cannot be marked stays unsent and is offered again next cycle; the pass
    // goes on with the others.
    MarkAggregateFileSent(files, folder, name);
  }
  return summary;
}

}  // namespace brivo::feedback
