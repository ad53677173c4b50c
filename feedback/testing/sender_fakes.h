/*
 * Stands in for the data sender's outside world in tests. ScriptedPoster logs each posted body in
 * a shared EndpointLog and answers with the log's scripted statuses in order. FakeClock gives a
 * settable date and records each sleep instead of waiting. CountingIds hands out ids numbered from
 * 1. The log is held by reference, so it must outlive every poster made from it, and all those
 * posters consume one script.
 */
#pragma once
// Fakes of the data sender's outside world: a scripted analytics endpoint, a clock that only
// records sleeps, counting visitor ids.
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "feedback/core/report_sender.h"
#include "feedback/core/sender_clock.h"

namespace brivo::feedback::testing {

struct EndpointLog {
  std::deque<int> script;  // statuses to answer, in order
  // Answered once the script is empty: script {503, 0} gives 503, then 0, then 200 for every later
  // post.
  int then = 200;          // once the script is used up
  std::vector<std::string> bodies;
};

class ScriptedPoster : public AnalyticsPoster {
 public:
  explicit ScriptedPoster(EndpointLog& log) : log_(log) {}
  int Post(const std::string& body) override {
    // The body is logged before the status is chosen, so posts answered with a failure also appear
    // in bodies.
    log_.bodies.push_back(body);
    if (log_.script.empty()) return log_.then;
    const int status = log_.script.front();
    log_.script.pop_front();
    return status;
  }

 private:
  EndpointLog& log_;
};

inline AnalyticsPosterFactory PosterFor(EndpointLog& log) {
  // Captures the log by reference: every poster this factory makes reads and pops the same script.
  return [&log] { return std::make_unique<ScriptedPoster>(log); };
}

class FakeClock : public SenderClock {
 public:
  LocalDate today{2018, 12, 6};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;
  LocalDate Today() override { return today; }
  void Sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    // The hook, if set, runs after the sleep is recorded, so it already sees this duration in
    // sleeps.
    if (on_sleep) on_sleep();
  }
  std::vector<long long> SleptSeconds() const {
    std::vector<long long> out;
    // duration_cast truncates toward zero, so a 1500 ms sleep lists as 1.
    for (auto d : sleeps) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    return out;
  }
};

class CountingIds : public VisitorIdSource {
 public:
  std::string NewVisitorId() override {
    char id[40];
    // The counter fills the last twelve digits: the third call yields
    // 00000000-0000-4000-8000-000000000003.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n_);
    return id;
  }

 private:
  int n_ = 0;
};

}  // namespace brivo::feedback::testing
