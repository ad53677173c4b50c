#include "feedback/core/report_sender.h"

#include <cstdio>
#include <exception>
#include <new>

#include "feedback/core/aggregate_file.h"
#include "feedback/core/aggregate_store.h"

namespace brivo::feedback {
namespace {

bool Retried(int status) { return status == 0 || (status >= 400 && status <= 599); }
bool Accepted(int status) { return status >= 200 && status <= 299; }

}  // namespace

SendResult SendRequestList(ReportSeries& series, const AnalyticsPosterFactory& make_poster,
                           VisitorIdSource& ids, SenderClock& clock) {
  SendResult result;
  result.total = static_cast<int>(series.size());  // at most kMaxRequestsPerFile
  if (series.size() == 0) return result;
  try {
    std::unique_ptr<AnalyticsPoster> poster = make_poster();
    if (!poster) return result;
    int attempts = 0;
    std::chrono::seconds delay = kFirstRetryDelay;
    ReportEntry entry;
    for (bool more = series.Next(entry); more;) {
      const int status =
          poster->Post(BuildRequestDocument(series.key(), entry, ids.NewVisitorId()));
      ++result.posts;
      if (Accepted(status)) {
        ++result.accepted;
        // 1, not 0: an entry after an accepted one gets two retries, the first entry three.
        attempts = 1;
        delay = kFirstRetryDelay;
        more = series.Next(entry);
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
  result.success = static_cast<double>(result.accepted) / static_cast<double>(result.total) >= 0.5;
  return result;
}

DeliverySummary RunDeliveryPass(UserDataTree& files, const std::string& folder,
                                const std::vector<std::string>& names,
                                const AnalyticsPosterFactory& make_poster, VisitorIdSource& ids,
                                SenderClock& clock) {
  DeliverySummary summary;
  for (const std::string& name : names) {
    const AggregateFileContent content = ReadAggregateFile(files, files.Join(folder, name));
    if (content.outcome != AggregateReadOutcome::kRead) {
      ++summary.skipped;
      continue;
    }
    ReportSeries series(content.key, content.counts);
    if (series.size() == 0) {
      // A report with a user agent and nothing else: there is nothing to send, now or later,
      // and the files after it are not held up.
      ++summary.empty;
      MarkAggregateFileSent(files, folder, name);
      continue;
    }
    if (series.unbounded_size() > series.size()) {
      std::printf("Feedback Service: %s: %zu requests past %zu not sent\n", name.c_str(),
                  series.unbounded_size() - series.size(), series.size());
      std::fflush(stdout);
    }
    if (!SendRequestList(series, make_poster, ids, clock).success) {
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
