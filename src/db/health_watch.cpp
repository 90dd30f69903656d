/*
 * Pings PostgreSQL in a loop on a background thread and keeps the latest verdict for readers on
 * other threads. The constructor starts the loop, problem() copies the verdict and the destructor
 * ends the loop. The mutex guards the verdict and the stop flag and is released during a ping, so
 * readers do not wait for the network.
 */
#include "db/health_watch.h"

#include <libpq-fe.h>

#include "base/log.h"

namespace tovrel::db {

HealthWatch::HealthWatch(std::string url, Settings settings)
    : url_(std::move(url)), settings_(std::move(settings)), thread_([this] { run(); }) {}

HealthWatch::~HealthWatch() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  // Wakes the loop from its wait between checks; a ping under way still has to end before join()
  // returns.
  cv_.notify_all();
  thread_.join();
}

std::optional<std::string> HealthWatch::problem() const {
  std::lock_guard lk(mu_);
  return problem_;
}

void HealthWatch::run() {
  // libpq takes the value as text; a configured 1 s becomes "2".
  const std::string timeout = std::to_string(std::max<long>(2, settings_.timeout.count()));
  bool failing = false;
  std::unique_lock lk(mu_);
  while (!stop_) {
    lk.unlock();
    const char* keys[] = {"dbname", "connect_timeout", nullptr};
    const char* vals[] = {url_.c_str(), timeout.c_str(), nullptr};
    std::optional<std::string> problem;
    // The final 1 lets libpq expand a whole URL given as dbname.
    switch (PQpingParams(keys, vals, 1)) {
      case PQPING_OK: break;
      case PQPING_REJECT: problem = "the database is starting or stopping"; break;
      case PQPING_NO_RESPONSE: problem = "the database does not answer"; break;
      default: problem = "the database settings are not usable"; break;
    }
    if (problem && !failing) log::printf("🐘 Database unavailable: {}", *problem);
    if (!problem && failing) {
      // Connections opened before the failure are dead: drop them before
      // telling anyone that the database is back.
      if (settings_.onRecovered) settings_.onRecovered();
      log::line("🐘 Database available again");
    }
    failing = problem.has_value();
    lk.lock();
    problem_ = std::move(problem);
    cv_.wait_for(lk, settings_.interval, [this] { return stop_; });
  }
}

}  // namespace tovrel::db
