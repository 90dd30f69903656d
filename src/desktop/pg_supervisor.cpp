/*
 * Watches the embedded server from one background thread, which polls it and restarts it when it
 * has ended. Callers share only the stop flag and the problem text with that thread, both under
 * mu_. The restart itself runs without the lock, so problem() answers while one is under way.
 */
#include "desktop/pg_supervisor.h"

#include "base/duration.h"
#include "base/log.h"

namespace tovrel::desktop {

// thread_ is declared last in the class, so the mutex, the condition variable and the flags exist
// before run() uses them.
PgSupervisor::PgSupervisor(std::shared_ptr<EmbeddedPostgres> pg, Settings settings)
    : pg_(std::move(pg)), settings_(settings), thread_([this] { run(); }) {}

PgSupervisor::~PgSupervisor() { stop(); }

void PgSupervisor::stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // A thread can't join itself, hence the id check; joinable() makes a second stop() harmless.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::optional<std::string> PgSupervisor::problem() const {
  std::lock_guard lk(mu_);
  return problem_;
}

void PgSupervisor::setProblem(std::optional<std::string> p) {
  std::lock_guard lk(mu_);
  problem_ = std::move(p);
}

bool PgSupervisor::pause(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return !cv_.wait_for(lk, d, [this] { return stop_; });
}

void PgSupervisor::run() {
  using Clock = std::chrono::steady_clock;
  int attempts = 0;
  auto upSince = Clock::now();
  while (pause(settings_.poll)) {
    if (pg_->running()) {
      // A successful restart leaves attempts as it is; only a long enough uptime clears it, so a
      // server that keeps dying soon after each start still reaches the limit.
      if (attempts > 0 && Clock::now() - upSince >= settings_.stableAfter) attempts = 0;
      continue;
    }
    log::printf("🐘 Embedded Postgres (pid {}) stopped unexpectedly", pg_->pid());
    setProblem("the embedded database stopped; restarting it");
    auto backoff = settings_.firstBackoff;
    for (;;) {
      if (++attempts > settings_.maxAttempts) {
        log::printf("🐘 Gave up restarting embedded Postgres after {} attempts; restart Tovrel Hotel",
                    settings_.maxAttempts);
        setProblem("the embedded database stopped and could not be restarted; restart Tovrel Hotel");
        return;
      }
      log::printf("🐘 Restarting embedded Postgres (attempt {} of {})...", attempts, settings_.maxAttempts);
      try {
        pg_->stop();  // collects what the ended server left: its output reader
        pg_->start();
        log::line("🐘 Embedded Postgres restarted");
        setProblem(std::nullopt);
        upSince = Clock::now();
        break;
      } catch (const std::exception& e) {
        log::printf("🐘 Embedded Postgres restart failed: {}", e.what());
      }
      if (!pause(backoff)) return;
      // With the default settings the waits after failures are 500, 1000, 2000, 4000 and 8000 ms,
      // then the sixth count gives up.
      backoff = std::min(backoff * 2, settings_.maxBackoff);
    }
  }
}

}  // namespace tovrel::desktop
