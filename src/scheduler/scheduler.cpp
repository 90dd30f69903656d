/*
 * Books a day's automatic cashbook entries, after the hotel's midnight for the day that ended and
 * on request for a chosen day or today. The timer thread, direct calls and the refresh hook meet
 * in RunDailyJob, which takes the day's lock, sums the amounts, then inserts or updates the
 * entries in one transaction. A reference made of day and code ties a rerun to the entries of
 * earlier runs. mu_ guards the timer's handle, while waitMu_ only serves its sleep.
 */
#include "scheduler/scheduler.h"

#include <fmt/format.h>

#include <string_view>

#include "base/calendar.h"
#include "base/error.h"
#include "base/log.h"
#include "base/strings.h"
#include "scheduler/postings.h"
#include "worker/executor.h"

namespace tovrel::scheduler {

using namespace std::chrono;

namespace {

// Runs of one day wait for each other on this lock (its second key is the day),
// so an overlapping run sees what the first one wrote and never inserts twice.
constexpr const char* kLockDay =
    "SELECT pg_advisory_xact_lock(hashtext('tovrel.cashbook.daily_postings'), ($1::date - DATE '2000-01-01'))";

// Runs f inside a savepoint; a failure rolls back only what f did and is
// answered. The savepoint is left to the commit to release.
template <typename F>
std::optional<std::string> attempt(db::Conn& c, F&& f) {
  // After a failed statement PostgreSQL refuses further ones until a rollback; the savepoint
  // confines that to f's work. The name can repeat, since a rollback goes to the newest savepoint
  // so named.
  c.exec("SAVEPOINT posting");
  try {
    f();
    return std::nullopt;
  } catch (const std::exception& e) {
    c.exec("ROLLBACK TO SAVEPOINT posting");
    return std::string(e.what());
  }
}

// For comparing and logging only; the amount goes to the database as decimal text.
double numberOf(const std::string& decimal) { return std::stod(decimal); }

}  // namespace

std::shared_ptr<Scheduler> Scheduler::New(std::shared_ptr<db::Pool> pool, std::shared_ptr<cashbook::Service> cashbook,
                                          PurgeTokensFn purgeTokens, std::shared_ptr<worker::Executor> executor,
                                          Settings settings) {
  return std::shared_ptr<Scheduler>(new Scheduler(std::move(pool), std::move(cashbook), std::move(purgeTokens),
                                                  std::move(executor), std::move(settings)));
}

Scheduler::Scheduler(std::shared_ptr<db::Pool> pool, std::shared_ptr<cashbook::Service> cashbook,
                     PurgeTokensFn purgeTokens, std::shared_ptr<worker::Executor> executor, Settings settings)
    : pool_(std::move(pool)),
      cashbook_(std::move(cashbook)),
      purgeTokens_(std::move(purgeTokens)),
      executor_(std::move(executor)),
      settings_(std::move(settings)) {}

// The timer thread uses this object through a plain pointer, so it must be joined before the
// members go.
Scheduler::~Scheduler() { Stop(); }

db::Instant Scheduler::now() const {
  if (settings_.now) return settings_.now();
  return time_point_cast<microseconds>(system_clock::now());
}

// The day is the hotel's, not UTC's: in a zone at +05:30, 2025-03-14 20:00Z falls on 2025-03-15.
std::string Scheduler::dayOf(db::Instant t) {
  db::WallTime wall = settings_.zone->convert(*pool_, {}, {t}).walls.at(0);
  return calendarDayText(sys_days(floor<days>(wall).time_since_epoch()));
}

std::string Scheduler::Today() { return dayOf(now()); }

std::string Scheduler::Yesterday() {
  // Subtracts a calendar day, not 24 hours, so days of 23 or 25 hours at a clock change do no
  // harm.
  return calendarDayText(*parseCalendarDay(Today()) - days(1));
}

// Pairs the instant the current hotel day ends with that day's name: for a time on 2025-03-14, the
// start of 2025-03-15 in the hotel's zone and "2025-03-14".
std::pair<db::Instant, std::string> Scheduler::nextMidnight(db::Instant t) {
  const sys_days today = *parseCalendarDay(dayOf(t));
  const db::WallTime midnight{(today + days(1)).time_since_epoch()};
  return {settings_.zone->convert(*pool_, {midnight}, {}).instants.at(0), calendarDayText(today)};
}

void Scheduler::Start() {
  const std::string& asked = settings_.requestedZone;
  if (!asked.empty() && toLower(asked) != toLower(settings_.zone->name()))
    log::printf("[scheduler] invalid SCHEDULER_TZ {}, using local time: the database knows no time zone {}; "
                "midnight is taken in {}",
                quote(asked), quote(asked), settings_.zone->name());
  std::lock_guard lk(mu_);
  if (timer_.joinable()) return;
  timer_ = std::jthread([this](std::stop_token stop) { timerLoop(stop); });
  log::line("[scheduler] midnight cron started");
}

void Scheduler::Stop() {
  // The handle is moved out under the lock and joined outside it, so a long run does not keep
  // other callers waiting on mu_.
  std::jthread timer;
  {
    std::lock_guard lk(mu_);
    if (!timer_.joinable()) return;
    timer = std::move(timer_);
  }
  timer.request_stop();
  timer.join();  // a run the timer started finishes first
  log::line("[scheduler] cron stopped");
}

void Scheduler::timerLoop(std::stop_token stop) {
  // Kept across ticks, so the day to book is settled before midnight passes. Empty means it must
  // be worked out, which is tried again after a failure.
  std::optional<std::pair<db::Instant, std::string>> due;
  while (!stop.stop_requested()) {
    if (!due) {
      try {
        due = nextMidnight(now());
      } catch (const std::exception& e) {
        log::printf("[scheduler] cannot tell the next midnight: {}", e.what());
      }
    }
    milliseconds wait = settings_.tick;
    if (due) {
      const db::Instant t = now();
      if (t >= due->first) {
        const std::string day = due->second;  // the day that just ended
        // Cleared before the run: left set, a failing day would be due again at once and the loop
        // would never pause.
        due.reset();
        try {
          RunDailyJob(day, stop);
        } catch (const std::exception& e) {
          log::printf("[scheduler] daily job failed for {}: {}", day, e.what());
        }
        continue;
      }
      // Sleeping at most one tick lets the loop notice a changed clock. Rounding up makes 0.4 ms
      // into 1 ms; rounding down would give 0 and spin.
      wait = std::min(wait, ceil<milliseconds>(due->first - t));
    }
    std::unique_lock lk(waitMu_);
    // The predicate never holds, so only the timeout or a stop request ends the wait.
    wake_.wait_for(lk, stop, wait, [] { return false; });
  }
}

void Scheduler::purgeTokens() {
  if (!purgeTokens_) return;
  try {
    int64_t n = purgeTokens_();
    if (n > 0) log::printf("[scheduler] purged {} expired/revoked refresh tokens", n);
  } catch (const std::exception& e) {
    log::printf("[scheduler] purge expired refresh tokens error: {}", e.what());
  }
}

void Scheduler::RunDailyJob(const std::string& day, const std::stop_token& stop) {
  if (!parseCalendarDay(day)) throw invalidInput("invalid date format, use YYYY-MM-DD");
  log::printf("[scheduler] processing cashbook entries for {}", day);
  purgeTokens();

  cashbook::Repository& repo = cashbook_->repository();
  const auto& list = postings();
  std::vector<std::string> codes, refs;
  for (const auto& p : list) {
    codes.emplace_back(p.code);
    refs.push_back(schedulerRef(day, p.code));
  }

  // The day's lock first, so that what follows sees every earlier run's work.
  std::optional<db::Tx> tx;
  std::map<std::string, cashbook::CashbookCategory> categories;
  auto open = [&] {
    // Dropped first, because emplace alone would call begin() while the old transaction still
    // existed.
    tx.reset();
    tx.emplace(pool_->begin());
    try {
      tx->exec(kLockDay, day);
      categories = repo.categoriesByCode(tx->conn(), codes);
    } catch (const std::exception& e) {
      throw wrap("resolve system categories", e);
    }
  };
  open();

  // All six amounts in one statement; when that fails, the transaction starts
  // again and each is summed on its own, so that only the failing ones are skipped.
  std::vector<std::optional<std::string>> amounts(list.size());
  const std::string zone = settings_.zone->name();
  try {
    auto row = tx->exec(allAmountsSql(), day, zone).front();
    for (size_t i = 0; i < list.size(); ++i) amounts[i] = row.get<std::string>(static_cast<int>(i));
  } catch (const std::exception&) {
    // The failed statement has spoiled the transaction, so a new one is needed, and with it the
    // lock and the categories.
    open();
    for (size_t i = 0; i < list.size(); ++i) {
      db::Conn& c = tx->conn();
      if (auto err = attempt(c, [&] { amounts[i] = c.exec(list[i].amountSql, day, zone).front().get<std::string>(0); }))
        log::printf("[scheduler] calc {} error: {}", list[i].code, *err);
    }
  }

  db::Conn& c = tx->conn();
  std::map<std::string, cashbook::StoredPosting> stored;
  try {
    stored = repo.postingsByRef(c, refs);
  } catch (const std::exception& e) {
    throw wrap("read stored postings", e);
  }

  for (size_t i = 0; i < list.size(); ++i) {
    // Leaving the loop still reaches the commit, so postings already written are kept.
    if (stop.stop_requested()) break;
    const Posting& p = list[i];
    if (!amounts[i]) continue;
    const std::string& amount = *amounts[i];
    if (numberOf(amount) <= 0) {
      log::printf("[scheduler] skipping {} (amount=0)", p.code);
      continue;
    }
    auto category = categories.find(p.code);
    if (category == categories.end()) {
      log::printf("[scheduler] system category {} not found, skipping", p.code);
      continue;
    }
    auto found = stored.find(refs[i]);
    // Compared as text: an equal amount costs no write, and a different one updates the stored
    // entry in place.
    const bool unchanged = found != stored.end() && found->second.amount == amount;
    auto err = unchanged ? std::nullopt : attempt(c, [&] {
      if (found != stored.end()) {
        // Only the amount changes; number, category, account and text stay.
        repo.setPostingAmount(c, found->second.id, amount);
        return;
      }
      cashbook::NewEntry e;
      // Drawn only for a new entry, so updates use up no number.
      e.entry_number = repo.NextEntryNumber(c);
      e.category_id = category->second.id;
      e.type = p.type;
      e.account_type = p.account;
      e.amount = amount;
      e.description = p.description + day;
      e.entry_date = day;
      e.is_auto = true;
      e.scheduler_ref = refs[i];
      repo.insertEntry(c, e);
    });
    if (err) {
      log::printf("[scheduler] upsert {} error: {}", p.code, *err);
    } else {
      log::printf("[scheduler] upserted {} → {:.2f}", p.code, numberOf(amount));
    }
  }
  // Other sessions see the entries from here on, and the day's lock is released with the
  // transaction.
  withContext("commit daily postings", [&] { tx->commit(); });
}

std::string Scheduler::RefreshToday(const std::stop_token& stop) {
  std::string day = Today();
  RunDailyJob(day, stop);
  return day;
}

CashbookRefreshFn Scheduler::refreshHook() {
  // The hook shares ownership, so a queued refresh keeps the scheduler alive; shared_from_this
  // needs an object held by a shared_ptr, as New returns. Errors of the refresh are logged in run
  // and do not reach the caller.
  return [self = shared_from_this()] {
    auto run = [self](const std::stop_token& stop) {
      try {
        self->RefreshToday(stop);
      } catch (const std::exception& e) {
        log::printf("[scheduler] realtime refresh error: {}", e.what());
      }
    };
    // Without an executor the refresh runs on the caller's thread, with a token that never asks to
    // stop.
    if (!self->executor_) return run({});
    // One key: a burst of changes costs one or two runs, the last starting after the last change.
    self->executor_->post(worker::Job{.name = "cashbook refresh",
                                      .key = "cashbook",
                                      .run = [run](const worker::JobContext& ctx) { run(ctx.stopToken()); },
                                      .deadline = self->settings_.refreshDeadline});
  };
}

}  // namespace tovrel::scheduler
