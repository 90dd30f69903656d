// Failures counted for everyone together rather than per caller: at most `limit`
// within any period of `window`, whoever tries and from wherever. A try takes a
// place before it runs, so tries running at once cannot overshoot the limit; a
// try that succeeds gives its place back. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tovrel::auth {

class FailureBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // False when `limit` failures (counting tries still running) fell within the
  // last `window`: the caller must refuse without trying.
  bool begin(int64_t limit, Clock::duration window);
  // Ends a try that began; a failure keeps its place for `window`.
  void end(bool failed);

 private:
  std::mutex mu_;
  std::deque<Clock::time_point> failures_;
  int64_t running_ = 0;
};

}  // namespace tovrel::auth
