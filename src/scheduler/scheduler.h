// The daily automatic postings: for a day of the hotel's calendar, six entries
// in the cashbook sum the day's room payments, restaurant sales, ingredient
// costs and purchases. A midnight timer of our own posts the day that just
// ended; the refresh hook recomputes today's on the background worker after a
// sale, payment, void, receipt or recipe use. Runs of one day are serialised by
// a database lock keyed on the day, so they never collide; every run
// recomputes the whole day, so running it again changes nothing.
// Thread-safe: Start and Stop from the assembly, runs from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "cashbook/service.h"
#include "db/db.h"
#include "db/hotel_zone.h"

namespace tovrel::worker {
class Executor;
}

namespace tovrel::scheduler {

// Tells the cashbook that today's takings or costs changed; returns at once.
using CashbookRefreshFn = std::function<void()>;
// Deletes expired and revoked refresh tokens; answers how many.
using PurgeTokensFn = std::function<int64_t()>;
// The clock: the present instant.
using NowFn = std::function<db::Instant()>;

struct Settings {
  std::shared_ptr<const db::HotelZone> zone = std::make_shared<const db::HotelZone>();  // the hotel's
  std::string requestedZone{};  // SCHEDULER_TZ as given: when the hotel's zone is not it, Start says so
  NowFn now{};                  // empty: the system clock
  // The midnight timer reads the clock at least this often, so a clock that is
  // set or jumps (a computer waking from sleep) is noticed.
  std::chrono::milliseconds tick{60000};
  std::chrono::milliseconds refreshDeadline{30000};  // of one background refresh
};

class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  // Opens nothing. executor: where refreshes run (null: the hook runs them on the
  // caller's thread); purgeTokens may be empty.
  static std::shared_ptr<Scheduler> New(std::shared_ptr<db::Pool> pool, std::shared_ptr<cashbook::Service> cashbook,
                                        PurgeTokensFn purgeTokens, std::shared_ptr<worker::Executor> executor,
                                        Settings settings = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the midnight timer: at each midnight of the hotel's zone it posts the day that ended.
  void Start();
  // Stops the timer and waits for a run it started. Safe to call twice.
  void Stop();

  // Posts the day (YYYY-MM-DD). A failing amount, a missing category or a
  // failing write skips only that posting (logged); throws only when the
  // categories cannot be read or nothing could be committed. stop: asked to
  // give up (the background deadline passed); the postings done so far stay.
  void RunDailyJob(const std::string& day, const std::stop_token& stop = {});
  // Posts today; answers the day.
  std::string RefreshToday(const std::stop_token& stop = {});

  // Today and yesterday in the hotel's zone, by the clock.
  std::string Today();
  std::string Yesterday();

  // The hook for billing, POS and inventory: one coalescing background refresh.
  CashbookRefreshFn refreshHook();

 private:
  Scheduler(std::shared_ptr<db::Pool> pool, std::shared_ptr<cashbook::Service> cashbook, PurgeTokensFn purgeTokens,
            std::shared_ptr<worker::Executor> executor, Settings settings);
  db::Instant now() const;
  std::string dayOf(db::Instant t);
  // The next midnight after t in the hotel's zone, and the day it ends.
  std::pair<db::Instant, std::string> nextMidnight(db::Instant t);
  void timerLoop(std::stop_token stop);
  void purgeTokens();

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<cashbook::Service> cashbook_;
  PurgeTokensFn purgeTokens_;
  std::shared_ptr<worker::Executor> executor_;
  Settings settings_;

  std::mutex mu_;  // guards timer_
  std::jthread timer_;
  std::condition_variable_any wake_;
  std::mutex waitMu_;
};

}  // namespace tovrel::scheduler
