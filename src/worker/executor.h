// The background worker: what follows a committed change (cashbook refreshes,
// notifications, e-mail and SMS) runs here, off the request's thread, on a few
// long-lived threads. Thread-safe.
//
// The queue is bounded: a job posted to a full queue is dropped and logged, never
// waited for. Jobs with the same key coalesce: while one waits, a newer one takes
// its place, and while one runs, at most one more waits to start after it, so a
// burst of sales costs one or two refreshes and the last one starts after the
// last write. Each job has a deadline: past it the job is asked to stop (its
// context says so), the overrun is logged, and a stand-in thread keeps the queue
// moving. A job posted inside Pool::transaction is queued only once that
// transaction has committed, so a retried or failed attempt posts nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tovrel::worker {

using Clock = std::chrono::steady_clock;

// What a running job is told: when its time is up, and whether it should stop
// (its deadline passed, or shutdown gave up on it). Jobs that wait on something
// (the database, a mail server) bound their waits by remaining().
class JobContext {
 public:
  JobContext(Clock::time_point deadline, std::stop_token stop) : deadline_(deadline), stop_(std::move(stop)) {}
  Clock::time_point deadline() const { return deadline_; }
  std::chrono::milliseconds remaining() const;
  bool stopRequested() const { return stop_.stop_requested(); }
  const std::stop_token& stopToken() const { return stop_; }

 private:
  Clock::time_point deadline_;
  std::stop_token stop_;
};

struct Job {
  std::string name{};  // for the log: "cashbook refresh"
  std::string key{};   // non-empty: coalesced with other jobs of the same key
  std::function<void(const JobContext&)> run{};
  std::optional<std::chrono::milliseconds> deadline{};  // from start; default: the executor's
};

enum class Posted {
  Queued,
  Coalesced,    // took the place of a waiting job with the same key
  AfterCommit,  // held until the enclosing transaction commits
  Full,         // dropped: the queue is full
  Stopped,      // dropped: the executor is shutting down
};

struct ExecutorSettings {
  int threads = 2;                            // threads that take jobs
  int maxThreads = 6;                         // with stand-ins for jobs past their deadline
  size_t capacity = 1000;                     // jobs waiting to start
  std::chrono::milliseconds deadline{30000};  // a job's time from its start
};

class Executor {
 public:
  explicit Executor(ExecutorSettings settings = {});
  // Shuts down without a grace period when shutdown() was not called.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  Posted post(Job job);

  // Takes no more jobs, lets waiting and running jobs finish within grace, then
  // abandons the rest (logged): waiting jobs are dropped, running ones are asked
  // to stop and their threads left to end on their own. True when all finished.
  bool shutdown(std::chrono::milliseconds grace);

  struct Stats {
    size_t waiting = 0;
    int running = 0;
    int threads = 0;
    uint64_t finished = 0, failed = 0, dropped = 0, overdue = 0;
  };
  Stats stats() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tovrel::worker
